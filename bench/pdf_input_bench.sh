#!/bin/bash
# Multi-page inputs of ocr2pdf against the same pages given one image file
# each, side by side in one run:
#  - a 30-page G4 TIFF file against its 30 pages as single-page G4 TIFF files;
#  - a 30-page scanned PDF file (img2pdf: 10 bilevel G4, 10 grey Flate,
#    10 colour JPEG pages) against the 30 image files it was made from;
#  - a scanned JBIG2 PDF file (written by ocr2pdf --jbig2) read again.
# Reports the wall time per page (medians of interleaved rounds), the
# character error rate of each page's text layer in both forms, and whether
# the page images of G4 and JBIG2 pages come out pixel-identical (pdfimages).
# Usage: bench/pdf_input_bench.sh BUILD_DIR [ROUNDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: $0 BUILD_DIR [ROUNDS]}" && pwd)"
rounds="${2:-3}"
ocr2pdf="$build/bin/ocr2pdf"
fixtures="$root/engines/ocr-kernelapi/tests/fixtures"
work="$build/bench-pdf-input"
rm -rf "$work"
mkdir -p "$work/pages"
cd "$work"

# 30 pages from the two fixture scans (English, German), as 1-bit G4, soft
# grey (PNG) and tinted colour (JPEG) pages; the truth text of each page.
tiffs=() images=() truth=()
for i in $(seq 0 29); do
  n=$(printf %02d "$i")
  if [ $((i % 2)) -eq 0 ]; then src="$fixtures/text_page.tif"; txt="$fixtures/text_page.txt"
  else src="$fixtures/german_page.tif"; txt="$fixtures/german_page.txt"; fi
  truth+=("$txt")
  cp "$src" "pages/g4-$n.tif"
  tiffs+=("pages/g4-$n.tif")
  case $((i / 10)) in
    0) images+=("pages/g4-$n.tif") ;;
    1) convert "$src" -blur 0x0.7 -colorspace Gray -depth 8 -density 300 -units PixelsPerInch \
         "pages/grey-$n.png"
       images+=("pages/grey-$n.png") ;;
    2) convert "$src" -blur 0x0.7 -colorspace sRGB -fill '#e9dfc4' -opaque white \
         -density 300 -units PixelsPerInch -quality 85 "pages/colour-$n.jpg"
       images+=("pages/colour-$n.jpg") ;;
  esac
done
tiffcp "${tiffs[@]}" scan.tif
img2pdf -o scan.pdf "${images[@]}"
echo "inputs: scan.tif $(tiffinfo scan.tif 2>/dev/null | grep -c 'TIFF Directory') pages," \
  "scan.pdf $(pdfinfo scan.pdf | awk '/^Pages/ {print $2}') pages"

run() {  # run NAME OUT INPUT...: wall seconds of one ocr2pdf job
  local name="$1" out="$2"
  shift 2
  local t0 t1
  t0=$(date +%s.%N)
  "$ocr2pdf" -q --replace --lang eng+deu -o "$out" "$@"
  t1=$(date +%s.%N)
  echo "$name $(echo "$t1 - $t0" | bc)" >> times.txt
}

: > times.txt
for r in $(seq 1 "$rounds"); do
  # Rotated order, so that no job always runs first in a round.
  jobs=(tiff tiffpages pdf pdfpages)
  for k in 0 1 2 3; do
    job=${jobs[$(( (k + r) % 4 ))]}
    case $job in
      tiff) run tiff out-tiff.pdf scan.tif ;;
      tiffpages) run tiffpages out-tiffpages.pdf "${tiffs[@]}" ;;
      pdf) run pdf out-pdf.pdf scan.pdf ;;
      pdfpages) run pdfpages out-pdfpages.pdf "${images[@]}" ;;
    esac
  done
done

median() {  # median JOB: median wall seconds per page of JOB
  awk -v j="$1" '$1 == j {print $2 / 30}' times.txt | sort -n |
    awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'
}

cer() {  # cer PDF PAGE TRUTH: character error rate (%) of one page's text layer
  pdftotext -f "$2" -l "$2" "$1" - 2>/dev/null | python3 -c '
import re, sys
norm = lambda s: re.sub(r"\s+", " ", s).strip()
hyp, ref = norm(sys.stdin.read()), norm(open(sys.argv[1], encoding="utf-8").read())
prev = list(range(len(hyp) + 1))
for i, r in enumerate(ref, 1):
    cur = [i] + [0] * len(hyp)
    for j, h in enumerate(hyp, 1):
        cur[j] = min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (r != h))
    prev = cur
print("%.2f" % (100.0 * prev[-1] / max(1, len(ref))))' "$3"
}

echo
echo "Wall time per page (median of $rounds interleaved rounds, 30 pages per job):"
printf "  %-40s %8s s\n" "30-page G4 TIFF" "$(median tiff)" \
  "same 30 pages as single-page G4 TIFFs" "$(median tiffpages)" \
  "30-page scanned PDF (G4, grey, JPEG)" "$(median pdf)" \
  "same 30 pages as image files" "$(median pdfpages)"
echo "  ratio TIFF: $(echo "scale=3; $(median tiff) / $(median tiffpages)" | bc)," \
  "ratio PDF: $(echo "scale=3; $(median pdf) / $(median pdfpages)" | bc)"

echo
echo "Pages written: TIFF $(pdfinfo out-tiff.pdf | awk '/^Pages/ {print $2}')," \
  "PDF $(pdfinfo out-pdf.pdf | awk '/^Pages/ {print $2}')"
echo "CER per page (%), multi-page input vs the same page as an image:"
same=0 worst=0
for i in $(seq 1 30); do
  a=$(cer out-tiff.pdf "$i" "${truth[$((i - 1))]}")
  b=$(cer out-tiffpages.pdf "$i" "${truth[$((i - 1))]}")
  c=$(cer out-pdf.pdf "$i" "${truth[$((i - 1))]}")
  d=$(cer out-pdfpages.pdf "$i" "${truth[$((i - 1))]}")
  printf "  page %2d  TIFF %6s / %6s   PDF %6s / %6s\n" "$i" "$a" "$b" "$c" "$d"
  [ "$a" = "$b" ] && [ "$c" = "$d" ] && same=$((same + 1))
done
echo "  pages with equal CER in both comparisons: $same / 30"

# Page images: pdfimages of each output page against its source. A stencil
# mask (how the engine stores bilevel pages) gives its samples inverted.
pixels_equal() {  # pixels_equal A B NEGATE_A: 0 when every pixel is the same
  local diff
  if [ "$3" = 1 ]; then convert "$1" -negate a.png; else cp "$1" a.png; fi
  diff=$(compare -metric AE a.png "$2" null: 2>&1 || true)
  [ "$diff" = 0 ]
}
check_images() {  # check_images LABEL OUT_PDF SOURCE_PDF FIRST LAST
  local ok=0 total=0 p
  for p in $(seq "$4" "$5"); do
    rm -f o-* s-*
    pdfimages -f "$p" -l "$p" -png "$2" o
    pdfimages -f "$p" -l "$p" -png "$3" s
    local neg_o neg_s
    neg_o=$(pdfimages -f "$p" -l "$p" -list "$2" | awk 'NR == 3 {print ($3 == "stencil")}')
    neg_s=$(pdfimages -f "$p" -l "$p" -list "$3" | awk 'NR == 3 {print ($3 == "stencil")}')
    if [ "$neg_s" = 1 ]; then convert s-000.png -negate s-000.png; fi
    total=$((total + 1))
    pixels_equal o-000.png s-000.png "$neg_o" && ok=$((ok + 1))
  done
  echo "  $1: $ok / $total pages pixel-identical"
}
echo
echo "Page images (pdfimages):"
tiff2pdf -o scan-tiff.pdf scan.tif
check_images "G4 TIFF pages" out-tiff.pdf scan-tiff.pdf 1 30
check_images "G4 pages of the scanned PDF" out-pdf.pdf scan.pdf 1 10
"$ocr2pdf" -q --replace --jbig2 -o scan-jbig2.pdf "${tiffs[@]:0:10}"
"$ocr2pdf" -q --replace -o out-jbig2.pdf scan-jbig2.pdf
check_images "JBIG2 pages read again" out-jbig2.pdf scan-jbig2.pdf 1 10
