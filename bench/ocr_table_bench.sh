#!/bin/bash
# Invoice tables and forms (cells and values far apart on their rows) read by
# the OCR engine and by the Tesseract command line (one thread), on the same
# pages in one run: character error rate of each page's text layer read
# with `pdftotext -layout` (which keeps a table's rows), the share of the
# page's words found, and each page's export time beside Tesseract's.
#
# Pages: an invoice head, a table of 15 items in four columns (item,
# quantity, price, total), the same table ruled (a frame round it, rules
# between the columns) and a form of ten labels with their values,
# rendered with ImageMagick at 300 dpi in DejaVu Sans, Serif, Sans Mono, URW
# Helvetica and Times at 8, 10 and 12 pt, as 1-bit G4 TIFF (clean), 8-bit
# grey PNG (grey) and 1-bit with a tenth of the pixels flipped (flip10).
# Everything is generated under BUILD_DIR/bench-table.
#
# Usage: bench/ocr_table_bench.sh BUILD_DIR [--only CLASS[,CLASS...]]
#   BUILD_DIR: a linux tree configured with QV_BUILD_BENCHMARKS=ON.
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR [--only CLASSES]}" && pwd)"
shift
only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --only) only=",$2,"; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
bin="$build/bin"
tool="$bin/ocr_noise_tool"
work="$build/bench-table"
mkdir -p "$work/pages" "$work/out"
cd "$work"

head="Northwind Traders Ltd, 14 Harbour Road, Portsmouth PO1 3AX
Invoice number 2025-0417, issued 3 February 2025, due within 30 days.
Customer reference: QX-88213/C. Please quote it on every payment."
cat > items.txt <<'ITEMS'
Copy paper A4 80 g	21	26.21	550.41
Toner cartridge black	26	9.41	244.66
Stapler heavy duty	5	89.29	446.45
Archive box grey	7	61.41	429.87
Envelopes C5 window	38	11.00	418.00
Ring binder 50 mm	33	36.67	1210.11
Label roll 89 x 36	3	15.58	46.74
Scanner cleaning kit	28	70.01	1960.28
Desk lamp LED	5	40.93	204.65
Sticky notes yellow	6	91.78	550.68
Ballpoint pens blue	28	11.18	313.04
Highlighter set	37	21.78	805.86
Cable ties 200 mm	15	97.01	1455.15
Folder dividers	4	96.05	384.20
Whiteboard markers	38	66.49	2526.62
ITEMS
cat > form.txt <<'FORM'
Customer number:	CN-20931
Order date:	12 January 2025
Delivery address:	7 Quay Street, Bristol BS1 4DJ
Payment terms:	30 days net
Bank account:	41 2298 1177
Sort code:	20-45-18
VAT number:	GB 294 1180 22
Contact:	Ms. Alice Porter
Telephone:	0117 496 0321
Total due:	EUR 10,553.34
FORM
{ echo "$head"; echo "Item Qty Price Total"; tr '\t' ' ' < items.txt; } > table.gt.txt
cp table.gt.txt ruled.gt.txt
{ echo "$head"; tr '\t' ' ' < form.txt; } > form.gt.txt

fonts=(DejaVu-Sans DejaVu-Serif DejaVu-Sans-Mono Helvetica Times-Roman)
sizes=(8 10 12)
column() { cut -f"$1" "$2"; }
for font in "${fonts[@]}"; do
  for size in "${sizes[@]}"; do
    em=$((size * 300 / 72))  # pixels per em at 300 dpi
    top=$((360 + 10 * em))
    x2=$((240 + 24 * em)) x3=$((240 + 30 * em)) x4=$((240 + 38 * em))
    page=(-density 300 -units PixelsPerInch -size 2480x3508 xc:white -font "$font"
      -pointsize "$size" -fill black -gravity NorthWest -annotate +240+360 "$head")
    [ -f "pages/table-$font-$size.png" ] || convert "${page[@]}" \
      -annotate +240+$top "Item
$(column 1 items.txt)" -annotate +$x2+$top "Qty
$(column 2 items.txt)" -annotate +$x3+$top "Price
$(column 3 items.txt)" -annotate +$x4+$top "Total
$(column 4 items.txt)" -colorspace Gray -depth 8 "pages/table-$font-$size.png"
    # The same table ruled: a frame round it and rules between the columns.
    if [ ! -f "pages/ruled-$font-$size.png" ]; then
      read -r tw th tx ty < <(convert "pages/table-$font-$size.png" -crop 2480x$((3508 - top + 10))+0+$((top - 10)) \
        +repage -trim -format "%w %h %X %Y\n" info:)
      y0=$((top - 10 + ty - 12)) y1=$((top - 10 + ty + th + 12)) x0=$((tx - 12)) x1=$((tx + tw + 20))
      rules="rectangle $x0,$y0 $x1,$y1"
      for x in $((x2 - 20)) $((x3 - 20)) $((x4 - 20)); do rules="$rules line $x,$y0 $x,$y1"; done
      convert "pages/table-$font-$size.png" -fill none -stroke black -strokewidth 3 -draw "$rules" \
        -colorspace Gray -depth 8 "pages/ruled-$font-$size.png"
    fi
    [ -f "pages/form-$font-$size.png" ] || convert "${page[@]}" \
      -annotate +240+$top "$(column 1 form.txt)" -annotate +$((240 + 20 * em))+$top \
      "$(column 2 form.txt)" -colorspace Gray -depth 8 "pages/form-$font-$size.png"
  done
done

wall() {  # wall COMMAND...: wall seconds of one run
  /usr/bin/time -f "%e" -o time.out "$@" >/dev/null 2>&1 || true
  cat time.out
}
found() {  # found TRUTH TEXT: percent of the truth's words in the text
  python3 - "$1" "$2" <<'PY'
import collections, sys
truth = collections.Counter(open(sys.argv[1]).read().split())
text = collections.Counter(open(sys.argv[2]).read().split())
print("%.1f" % (100.0 * sum(min(n, text[w]) for w, n in truth.items()) / sum(truth.values())))
PY
}

printf "%-7s %-26s %8s %8s %8s %8s %7s %7s\n" class page engine tess eng_words tess_words eng_s tess_s
: > results.txt
for class in clean grey flip10; do
  if [ -n "$only" ] && [[ "$only" != *",$class,"* ]]; then continue; fi
  for base in pages/table-*.png pages/ruled-*.png pages/form-*.png; do
    name="$(basename "${base%.png}")" kind="${name%%-*}"
    case $class in
      clean) page="pages/$class-$name.tif"; [ -f "$page" ] || "$tool" make clean "$base" "$page" ;;
      grey) page="$base" ;;
      flip10) page="pages/$class-$name.tif"; [ -f "$page" ] || "$tool" make flip:0.10 "$base" "$page" ;;
    esac
    stem="out/$class-$name"
    e_s=$(wall "$bin/ocr_bench_tool" export 1 "$page" "$stem.engine.pdf")
    t_s=$(wall env OMP_THREAD_LIMIT=1 tesseract "$page" "$stem.tess" pdf)
    for tool_name in engine tess; do
      pdftotext -layout "$stem.$tool_name.pdf" "$stem.$tool_name.txt" 2>/dev/null ||
        : > "$stem.$tool_name.txt"
    done
    e=$("$tool" cer "$kind.gt.txt" "$stem.engine.txt")
    t=$("$tool" cer "$kind.gt.txt" "$stem.tess.txt")
    ew=$(found "$kind.gt.txt" "$stem.engine.txt")
    tw=$(found "$kind.gt.txt" "$stem.tess.txt")
    printf "%-7s %-26s %8s %8s %8s %8s %7s %7s\n" "$class" "$name" "$e" "$t" "$ew" "$tw" "$e_s" "$t_s"
    echo "$class $kind $e $t $ew $tw" >> results.txt
  done
done

echo
echo "== Character error rate and words found, percent (mean over the pages; worst engine page)"
printf "| %-7s | %-5s | %6s | %9s | %12s | %10s | %6s |\n" class kind engine tesseract \
  "engine words" "tess words" worst
printf "|%s|%s|%s|%s|%s|%s|%s|\n" --------- ------- -------- ----------- -------------- \
  ------------ --------
awk '{k = $1 " " $2; n[k]++; e[k] += $3; t[k] += $4; ew[k] += $5; tw[k] += $6
      if (!(k in w) || $3 > w[k]) w[k] = $3; order[k] = NR}
     END {for (k in n) print order[k], k, e[k] / n[k], t[k] / n[k], ew[k] / n[k], tw[k] / n[k], w[k]}' \
  results.txt | sort -n | while read -r _ class kind e t ew tw w; do
  printf "| %-7s | %-5s | %6.2f | %9.2f | %12.1f | %10.1f | %6.2f |\n" "$class" "$kind" "$e" "$t" \
    "$ew" "$tw" "$w"
done
