#!/bin/bash
# Scans as offices produce them, read by the OCR engine, by the Tesseract
# command line (one thread) and by OCRmyPDF (--clean --deskew
# --rotate-pages), all on the same pages in one run: character error rate
# of each page class, and each page's export time against Tesseract's time
# on the page the engine cleaned (medians of interleaved rounds): the export
# in a new process, and the export in a process whose engine has exported a
# page before (what a host that starts the engine once sees).
#
# Pages: text of our own rendered with ImageMagick in DejaVu Serif, Sans and
# Sans Mono at 8, 10 and 12 pt, 300 dpi, then made into the classes below by
# bench/ocr_noise_tool (1-bit G4 TIFF, or grey PNG for the -grey classes),
# with the ground truth beside each page. Everything is generated under
# BUILD_DIR/bench-noise.
#
# Usage: bench/ocr_noise_bench.sh BUILD_DIR [--full] [--rounds N]
#          [--only CLASS[,CLASS...]] [--engine-only] [--peer-limit SECONDS]
#          [--fonts "FONT FONT FONT"] [--seed N]
#   default: every class on one page (fonts and sizes rotate over the
#   classes); --full: every class on all nine font/size pages. The
#   Tesseract command line and OCRmyPDF get 30 s per page (--peer-limit S),
#   after which the page counts as unread (100 %, marked * on its line).
#   --fonts: three other ImageMagick fonts instead of the DejaVu ones (for
#   example "Times-Roman Helvetica Noto-Sans-Mono-Regular", from the
#   packages fonts-urw-base35 and fonts-noto-mono); --seed: another draw of
#   the noise. Both make pages the clean-up was not tuned on.
#   BUILD_DIR: a linux tree configured with QV_BUILD_BENCHMARKS=ON.
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR [--full] [--rounds N] [--only CLASSES] [--engine-only]}" && pwd)"
shift
full=0 rounds=3 only="" engine_only=0 peer_limit=30 font_list="" seed=""
while [ $# -gt 0 ]; do
  case "$1" in
    --full) full=1 ;;
    --rounds) rounds="$2"; shift ;;
    --only) only=",$2,"; shift ;;
    --engine-only) engine_only=1 ;;
    --peer-limit) peer_limit="$2"; shift ;;
    --fonts) font_list="$2"; shift ;;
    --seed) seed="$2"; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
bin="$build/bin"
tool="$bin/ocr_noise_tool"
work="$build/bench-noise"
mkdir -p "$work/pages" "$work/out"
cd "$work"

cat > text.txt <<'TEXT'
Invoice 2024-0173 for Northwind Traders, 14 Harbour Road.
The quick brown fox jumps over the lazy dog near the river bank.
Scanned documents become searchable files when their text is
recognised and placed as an invisible layer behind the page image.
Every page of an invoice, a contract or a letter can then be found
by the words it contains, copied into other programs, and read aloud.
Numbers such as 1234567890 and dates like 12 March 2024 must survive
the journey intact, as must punctuation: commas, full stops, colons;
question marks? and exclamation marks! Accuracy matters most for
names and amounts, because a single wrong digit changes the meaning.
Amount due: 1,234.50 EUR by 15 March 2025 (reference QX-4471/B).
The archive office receives several thousand pages every week from
branch offices across the country. Each batch is scanned at three
hundred dots per inch, checked by an operator, and stored for ten
years according to the retention rules of the company. Searching
the archive by customer number or by a phrase from a letter saves
hours of manual work and reduces the number of lost documents.
Please quote the reference on every payment; thank you, Mr. Finch.
TEXT

# Class name, steps of ocr_noise_tool, file type.
classes=(
  "clean clean tif"
  "clean-grey clean png"
  "flip1 flip:0.01 tif"
  "flip5 flip:0.05 tif"
  "flip10 flip:0.10 tif"
  "flip20 flip:0.20 tif"
  "flip30 flip:0.30 tif"
  "flip5-skew3 skew:3,flip:0.05 tif"
  "flip20-skew5 skew:5,flip:0.20 tif"
  "gauss gauss:70 tif"
  "gauss-grey gauss:70 png"
  "specks specks:60 tif"
  "border border tif"
  "holes holes tif"
  "skew0.5 skew:0.5 tif"
  "skew3 skew:3 tif"
  "skew5 skew:5 tif"
  "skew3-grey skew:3 png"
  "upside-down turn:2 tif"
  "sideways turn:1 tif"
  "flip10-grey flip:0.10 png"
  "flip20-grey flip:0.20 png"
  "fax fax tif"
  "fax-flip5 fax,flip:0.05 tif"
  "fax-skew3-flip10 skew:3,fax,flip:0.10 tif"
  "fax-sideways turn:1,fax tif"
  "fax-fine-flip5 fax:196,flip:0.05 tif"
)
fonts=(DejaVu-Serif DejaVu-Sans DejaVu-Sans-Mono)
[ -z "$font_list" ] || read -r -a fonts <<< "$font_list"
[ "${#fonts[@]}" = 3 ] || { echo "--fonts takes three fonts" >&2; exit 2; }
# ImageMagick draws a font it does not know in its default face without a
# word, so that two "different" fonts can be the same pages.
known_fonts="$(convert -list font | sed -n 's/^ *Font: //p')"
for f in "${fonts[@]}"; do
  grep -qxF "$f" <<< "$known_fonts" || { echo "ImageMagick has no font named $f" >&2; exit 2; }
done
# Another draw of the noise: the seed goes into the steps and the names.
seed_step="" seed_name=""
[ -z "$seed" ] || { seed_step="seed:$seed,"; seed_name="-s$seed"; }
sizes=(8 10 12)

# The clean renders, one per font and size.
for f in 0 1 2; do
  for s in 0 1 2; do
    base="pages/base-${fonts[$f]}-${sizes[$s]}.png"
    [ -f "$base" ] || convert -density 300 -units PixelsPerInch -size 2480x3508 xc:white \
      -font "${fonts[$f]}" -pointsize "${sizes[$s]}" -fill black \
      -annotate +240+360 "$(cat text.txt)" -colorspace Gray -depth 8 "$base"
  done
done

# The pages of the run: every class on one font/size page (rotating), or on
# all nine.
pages=()
index=0
for entry in "${classes[@]}"; do
  read -r name ops ext <<< "$entry"
  index=$((index + 1))
  if [ -n "$only" ] && [[ "$only" != *",$name,"* ]]; then continue; fi
  for f in 0 1 2; do
    for s in 0 1 2; do
      if [ "$full" = 0 ] && { [ "$f" != $((index % 3)) ] || [ "$s" != $((index / 3 % 3)) ]; }; then
        continue
      fi
      page="pages/$name-${fonts[$f]}-${sizes[$s]}$seed_name.$ext"
      [ -f "$page" ] || "$tool" make "$seed_step$ops" "pages/base-${fonts[$f]}-${sizes[$s]}.png" "$page"
      cp text.txt "${page%.*}.gt.txt"
      pages+=("$name|$page")
    done
  done
done

wall() {  # wall COMMAND...: wall seconds of one run
  /usr/bin/time -f "%e" -o time.out "$@" >/dev/null 2>&1 || true
  cat time.out
}
cer() {  # cer PDF|TXT: character error rate (%) against the ground truth
  case "$1" in
    *.pdf) pdftotext "$1" out/hyp.txt 2>/dev/null || : > out/hyp.txt ;;
    *) cp "$1" out/hyp.txt ;;
  esac
  "$tool" cer text.txt out/hyp.txt
}
median() { sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f", m}'; }

echo "== Pages: ${#pages[@]}; timing: medians of $rounds interleaved rounds; eng_s, ratio: a new"
echo "   process per export; warm_s, warm: exports 2 and 3 of one process"
printf "%-14s %-34s %7s %7s %7s %6s %6s %6s %6s %6s %6s\n" class page engine tess ocrmypdf \
  "eng_s" "warm_s" "tcl_s" ratio warm noise
: > results.txt
for entry in "${pages[@]}"; do
  name="${entry%%|*}" page="${entry#*|}"
  stem="out/$(basename "${page%.*}")"
  # The engine's recognition image: Tesseract's time on it is the reference.
  cleaned="$stem.cleaned.tif"
  noise=$("$tool" prepare "$page" "$cleaned" | sed -n 's/^noise_level=\([0-9.]*\).*/\1/p')
  : > "$stem.eng.t"
  : > "$stem.tcl.t"
  : > "$stem.warm.t"
  for r in $(seq "$rounds"); do
    wall "$bin/ocr_bench_tool" export 1 "$page" "$stem.engine.pdf" >> "$stem.eng.t"
    [ "$engine_only" = 1 ] && break
    wall env OMP_THREAD_LIMIT=1 tesseract "$cleaned" "$stem.tcl" pdf >> "$stem.tcl.t"
    "$bin/ocr_bench_tool" export 3 "$page" "$stem.warm.pdf" 2>/dev/null |
      sed -n 's/^export[23]_s=//p' >> "$stem.warm.t" || true
  done
  e=$(cer "$stem.engine.pdf")
  if [ "$engine_only" = 1 ]; then
    t=- o=- tcl=- ratio=- warm=- warm_ratio=-
  else
    # The other tools spend minutes on some noisy pages; after $peer_limit s
    # a page counts as unread (100 %, marked *).
    mark=""
    timeout -k 5 "$peer_limit" env OMP_THREAD_LIMIT=1 tesseract "$page" "$stem.tess" \
      >/dev/null 2>&1 || { [ $? = 124 ] && mark="*"; : > "$stem.tess.txt"; }
    t=$(cer "$stem.tess.txt")$mark
    mark=""
    timeout -k 5 "$peer_limit" ocrmypdf -q -j 1 -l eng --image-dpi 300 --output-type pdf --clean \
      --deskew --rotate-pages "$page" "$stem.ocrmypdf.pdf" >/dev/null 2>&1 ||
      { [ $? = 124 ] && mark="*"; : > "$stem.ocrmypdf.pdf"; }
    o=$(cer "$stem.ocrmypdf.pdf")$mark
    tcl=$(median < "$stem.tcl.t")
    warm=$(median < "$stem.warm.t")
  fi
  eng=$(median < "$stem.eng.t")
  if [ "$engine_only" != 1 ]; then
    ratio=$(echo "$eng / $tcl" | bc -l | xargs printf "%.2f")
    warm_ratio=$(echo "$warm / $tcl" | bc -l | xargs printf "%.2f")
  fi
  printf "%-14s %-34s %7s %7s %7s %6s %6s %6s %6s %6s %6s\n" "$name" "$(basename "$page")" "$e" \
    "$t" "$o" "$eng" "$warm" "$tcl" "$ratio" "$warm_ratio" "$noise"
  echo "$name $e ${t%\*} ${o%\*} $ratio $warm_ratio" >> results.txt
done

echo
echo "== Character error rate per class, percent (mean over its pages; worst engine page)"
printf "| %-14s | %6s | %8s | %9s | %8s | %6s | %6s |\n" class engine tesseract ocrmypdf "worst" "max x" \
  "warm x"
printf "|%s|%s|%s|%s|%s|%s|%s|\n" "----------------" "--------" "----------" "-----------" "----------" \
  "--------" "--------"
for entry in "${classes[@]}"; do
  read -r name _ _ <<< "$entry"
  awk -v n="$name" '$1 == n {
      c++; e += $2; t += $3; o += $4; if ($2 > w) w = $2; if ($5 != "-" && $5 > r) r = $5
      if ($6 != "-" && $6 > h) h = $6 }
    END { if (!c) exit
      peers = (r == "") ? sprintf("%8s | %9s", "-", "-") : sprintf("%8.2f | %9.2f", t / c, o / c)
      printf "| %-14s | %6.2f | %s | %8.2f | %6s | %6s |\n", n, e / c, peers, w,
        (r == "" ? "-" : sprintf("%.2f", r)), (h == "" ? "-" : sprintf("%.2f", h)) }' results.txt
done
awk '$5 != "-" && $5 > m { m = $5 } $6 != "-" && $6 > w { w = $6 }
  END { if (m != "") printf "slowest page: export %.2f x Tesseract on the cleaned page (new process), %.2f x (engine exported before)\n", m, w }' results.txt
