#!/bin/bash
# Sheets without text, as they come in a batch of scans: blank paper under
# flipped pixels, grain or dust, and a page of nothing but noise (a textured
# cover sheet). For each page, side by side in one run: the engine's export
# (a new process per export, median of the rounds) against the Tesseract
# command line on one thread, on the page and on the page as the engine
# cleaned it (once each, cut off after --peer-limit seconds), and how many
# characters each reads on a page that holds none.
#
# Usage: bench/ocr_blank_bench.sh BUILD_DIR [--rounds N] [--peer-limit SECONDS]
#   BUILD_DIR: a linux tree configured with QV_BUILD_BENCHMARKS=ON. Pages
#   and results go under BUILD_DIR/bench-blank.
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR [--rounds N] [--peer-limit SECONDS]}" && pwd)"
shift
rounds=3 peer_limit=60
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift ;;
    --peer-limit) peer_limit="$2"; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
bin="$build/bin"
tool="$bin/ocr_noise_tool"
work="$build/bench-blank"
mkdir -p "$work"
cd "$work"

a4=(-density 300 -units PixelsPerInch -size 2480x3508)
[ -f blank.png ] || convert "${a4[@]}" xc:white -colorspace Gray -depth 8 blank.png
[ -f noise.png ] || convert "${a4[@]}" xc:gray50 +noise Random -colorspace Gray -depth 8 \
  -density 300 -units PixelsPerInch noise.png

# Class name, steps of ocr_noise_tool on the blank sheet, file type.
classes=(
  "blank clean tif"
  "flip5 flip:0.05 tif"
  "flip20 flip:0.20 tif"
  "flip30 flip:0.30 tif"
  "grain70 gauss:70 tif"
  "grain140 gauss:140 tif"
  "grain70-grey gauss:70 png"
  "specks specks:60 tif"
)
pages=()
for entry in "${classes[@]}"; do
  read -r name ops ext <<< "$entry"
  [ -f "$name.$ext" ] || "$tool" make "$ops" blank.png "$name.$ext"
  pages+=("$name.$ext")
done
pages+=(noise.png)

# seconds OUT COMMAND...: wall seconds of one run into OUT, cut off after
# the peer limit ("*" after the figure).
seconds() {
  local out="$1" start end status=0
  shift
  start=$(date +%s.%N)
  timeout -k 5 "$peer_limit" "$@" >/dev/null 2>&1 || status=$?
  end=$(date +%s.%N)
  printf "%.2f%s" "$(echo "$end - $start" | bc)" "$([ "$status" = 124 ] && echo "*")" > "$out"
}
characters() {  # characters FILE: letters, digits and marks in a text file
  tr -d '[:space:]' < "$1" | wc -c
}
median() { sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f", m}'; }

echo "== Sheets without text: seconds (engine: median of $rounds exports, each in a new"
echo "   process; Tesseract: one run, * = cut off after $peer_limit s) and characters read"
printf "%-13s %9s %6s | %11s %6s | %13s %6s\n" page engine_s chars tesseract_s chars \
  tess_cleaned_s chars
for page in "${pages[@]}"; do
  stem="${page%.*}"
  "$tool" prepare "$page" "$stem.cleaned.tif" > /dev/null
  : > "$stem.eng.t"
  for _ in $(seq "$rounds"); do
    # A page without text is exported all the same (its recognition warns).
    "$bin/ocr_bench_tool" export 1 "$page" "$stem.engine.pdf" 2>/dev/null |
      sed -n 's/^export1_s=//p' >> "$stem.eng.t"
  done
  pdftotext "$stem.engine.pdf" "$stem.engine.txt" 2>/dev/null || : > "$stem.engine.txt"
  : > "$stem.tess.txt"
  : > "$stem.tcl.txt"
  seconds "$stem.tess.s" env OMP_THREAD_LIMIT=1 tesseract "$page" "$stem.tess"
  seconds "$stem.tcl.s" env OMP_THREAD_LIMIT=1 tesseract "$stem.cleaned.tif" "$stem.tcl"
  printf "%-13s %9s %6s | %11s %6s | %13s %6s\n" "$stem" "$(median < "$stem.eng.t")" \
    "$(characters "$stem.engine.txt")" "$(cat "$stem.tess.s")" "$(characters "$stem.tess.txt")" \
    "$(cat "$stem.tcl.s")" "$(characters "$stem.tcl.txt")"
done
