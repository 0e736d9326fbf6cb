#!/bin/bash
# OCR engine against the Tesseract command line, side by side on the same
# pages in one run: wall time of a single-page export, engine start/stop
# cost, peak memory of a 20-page session against a one-page export,
# character error rate of the text layer (pdftotext) on clean, upside-down,
# sideways and noisy skewed pages, and PDF file size.
# Usage: bench/ocr_bench.sh BUILD_DIR [ROUNDS]   (BUILD_DIR: a linux tree
# configured with QV_BUILD_BENCHMARKS=ON, e.g. build/linux)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: $0 BUILD_DIR [ROUNDS]}" && pwd)"
rounds="${2:-5}"
bin="$build/bin"
work="$build/bench-ocr"
mkdir -p "$work"
cd "$work"

cp "$here/ocr_page_text.txt" text.txt

# 300 dpi A4 pages.
a4="-density 300 -units PixelsPerInch -size 2480x3508 xc:white -font DejaVu-Serif -pointsize 12"
convert $a4 -fill black -annotate +240+360 "$(cat text.txt)" -colorspace Gray -depth 8 clean.png
convert clean.png -threshold 50% -monochrome -density 300 -units PixelsPerInch bilevel.png
convert clean.png -rotate 180 upside-down.png
convert clean.png -rotate 90 sideways.png
convert clean.png -background white -rotate 3 +repage -gravity center -extent 2480x3508 +repage \
  -threshold 50% -attenuate 0.3 +noise Impulse -threshold 50% -monochrome \
  -density 300 -units PixelsPerInch -compress Group4 noisy-skewed.tif
# A grey scan as a scanner delivers it: slightly soft, with sensor noise.
convert clean.png -blur 0x0.6 -attenuate 0.4 +noise Gaussian -colorspace Gray -depth 8 \
  -density 300 -units PixelsPerInch grey-scan.png
convert $a4 -fill '#f4eedb' -draw "rectangle 0,0 2480,3508" -fill '#1d2f6f' \
  -annotate +240+360 "$(cat text.txt)" -fill '#b0302c' -draw "rectangle 0,3300 2480,3508" \
  -quality 90 colour.jpg

cer() {  # cer PDF: character error rate (%) of the PDF's text layer
  pdftotext "$1" - 2>/dev/null | python3 -c '
import re, sys
norm = lambda s: re.sub(r"\s+", " ", s).strip()
ref, hyp = norm(open("text.txt").read()), norm(sys.stdin.read())
prev = list(range(len(hyp) + 1))
for i, a in enumerate(ref, 1):
    cur = [i] + [0] * len(hyp)
    for j, b in enumerate(hyp, 1):
        cur[j] = min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a != b))
    prev = cur
print("%.2f" % (100.0 * prev[-1] / len(ref)))'
}
measure() {  # measure FILE COMMAND...: appends "wall cpu" seconds of one run to FILE
  local file="$1"
  shift
  /usr/bin/time -f "%e %U %S" -o time.out "$@" >/dev/null 2>&1
  awk '{printf "%s %.2f\n", $1, $2 + $3}' time.out >> "$file"
}
median() {  # median COLUMN < FILE
  awk -v c="$1" '{print $c}' | sort -n |
    awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f", m}'
}

echo "== Speed: single-page export of a 300 dpi A4 text page, each a new process"
echo "   (median of $rounds interleaved runs; wall seconds, and CPU seconds user+system)"
for page in clean.png bilevel.png; do
  : > ours.t; : > t1.t; : > tdef.t
  for r in $(seq "$rounds"); do
    measure ours.t "$bin/ocr_bench_tool" export 1 "$page" ours.pdf
    measure t1.t env OMP_THREAD_LIMIT=1 tesseract "$page" tess1 pdf
    measure tdef.t tesseract "$page" tessdef pdf
  done
  o=$(median 1 < ours.t); t1=$(median 1 < t1.t); td=$(median 1 < tdef.t)
  printf "%-12s wall: engine %s  tesseract 1 thread %s  tesseract default %s  ratio %.2f / %.2f\n" \
    "$page" "$o" "$t1" "$td" "$(echo "$o / $t1" | bc -l)" "$(echo "$o / $td" | bc -l)"
  o=$(median 2 < ours.t); t1=$(median 2 < t1.t); td=$(median 2 < tdef.t)
  printf "%-12s cpu:  engine %s  tesseract 1 thread %s  tesseract default %s  ratio %.2f / %.2f\n" \
    "$page" "$o" "$t1" "$td" "$(echo "$o / $t1" | bc -l)" "$(echo "$o / $td" | bc -l)"
done

echo "== Start/stop cost"
"$bin/ocr_bench_tool" startstop 10000
echo "== Exports in one process (models stay loaded)"
"$bin/ocr_bench_tool" export 3 clean.png ours.pdf

echo "== Memory: peak RSS of a one-page export against a 20-page session"
one=$("$bin/ocr_bench_tool" export 1 clean.png one.pdf | sed -n 's/peak_rss_kb=//p')
twenty=$("$bin/ocr_bench_tool" session 20 clean.png twenty.pdf | sed -n 's/peak_rss_kb=//p')
printf "one page %s KB  20 pages %s KB  ratio %.2f  (pages in file: %s)\n" "$one" "$twenty" \
  "$(echo "$twenty / $one" | bc -l)" "$(qpdf --show-npages twenty.pdf)"

echo "== Accuracy: character error rate of the text layer (pdftotext), percent"
for page in clean.png upside-down.png sideways.png noisy-skewed.tif bilevel.png grey-scan.png colour.jpg; do
  "$bin/ocr_bench_tool" export 1 "$page" "ours-$page.pdf" >/dev/null
  OMP_THREAD_LIMIT=1 tesseract "$page" "tess-$page" pdf >/dev/null 2>&1
  printf "%-18s engine %6s  tesseract %6s\n" "$page" "$(cer "ours-$page.pdf")" "$(cer "tess-$page.pdf")"
done

echo "== Size: PDF file of one page, bytes"
for page in clean.png grey-scan.png bilevel.png noisy-skewed.tif colour.jpg; do
  printf "%-18s engine %8s  tesseract %8s\n" "$page" "$(stat -c %s "ours-$page.pdf")" \
    "$(stat -c %s "tess-$page.pdf")"
done
