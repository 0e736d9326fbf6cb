#!/bin/bash
# One page on every core, and many host threads on one worker pool: the OCR
# engine against the Tesseract command line on one thread
# (OMP_THREAD_LIMIT=1), side by side on the same pages in one run.
#  (a) wall time of one single-page export, medians of interleaved rounds:
#      in a new process each, and as a host has it (the engine started and a
#      page exported before in the same process; exports 2..N of one
#      process);
#  (b) pages per second of single-page exports from 1, 2, 4 and 8 host
#      threads of one process (after one untimed export that loads the
#      models), beside as many Tesseract processes, with the system and user
#      CPU time;
#  (c) character error rate of the page read line by line on the worker pool
#      (a host thread alone) and of the page read while as many host threads
#      work on pages as there are workers (whole, continuing on its layout
#      analysis), against the page read whole by one recogniser;
#  (d) the standing figures: start/stop cost, memory of a 20-page session,
#      PDF size.
# Usage: bench/ocr_parallel_bench.sh BUILD_DIR [ROUNDS] [PAGES_PER_THREAD]
#   (BUILD_DIR: a linux tree configured with QV_BUILD_BENCHMARKS=ON)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: $0 BUILD_DIR [ROUNDS] [PAGES_PER_THREAD]}" && pwd)"
rounds="${2:-5}"
per="${3:-2}"
bin="$build/bin"
work="$build/bench-ocr-parallel"
mkdir -p "$work"
cd "$work"

cp "$here/ocr_page_text.txt" text.txt

# 300 dpi A4 pages.
a4="-density 300 -units PixelsPerInch -size 2480x3508 xc:white -pointsize 12"
convert $a4 -font DejaVu-Serif -fill black -annotate +240+360 "$(cat text.txt)" \
  -colorspace Gray -depth 8 clean.png
convert clean.png -threshold 50% -monochrome -density 300 -units PixelsPerInch bilevel.png
convert $a4 -font DejaVu-Sans -fill black -annotate +240+360 "$(cat text.txt)" \
  -threshold 50% -monochrome -density 300 -units PixelsPerInch -compress Group4 sans.tif
convert $a4 -font DejaVu-Sans-Mono -pointsize 10 -fill black -annotate +240+360 "$(cat text.txt)" \
  -threshold 50% -monochrome -density 300 -units PixelsPerInch -compress Group4 mono-10pt.tif
convert clean.png -rotate 180 upside-down.png
convert clean.png -rotate 90 sideways.png
convert clean.png -background white -rotate 3 +repage -gravity center -extent 2480x3508 +repage \
  -threshold 50% -attenuate 0.3 +noise Impulse -threshold 50% -monochrome \
  -density 300 -units PixelsPerInch -compress Group4 noisy-skewed.tif
convert clean.png -blur 0x0.6 -attenuate 0.4 +noise Gaussian -colorspace Gray -depth 8 \
  -density 300 -units PixelsPerInch grey-scan.png
convert $a4 -font DejaVu-Serif -fill '#f4eedb' -draw "rectangle 0,0 2480,3508" -fill '#1d2f6f' \
  -annotate +240+360 "$(cat text.txt)" -fill '#b0302c' -draw "rectangle 0,3300 2480,3508" \
  -quality 90 colour.jpg

cer() {  # cer TEXTFILE: character error rate (%) of the text against text.txt
  python3 -c '
import re, sys
norm = lambda s: re.sub(r"\s+", " ", s).strip()
ref, hyp = norm(open("text.txt").read()), norm(open(sys.argv[1]).read())
prev = list(range(len(hyp) + 1))
for i, a in enumerate(ref, 1):
    cur = [i] + [0] * len(hyp)
    for j, b in enumerate(hyp, 1):
        cur[j] = min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a != b))
    prev = cur
print("%.2f" % (100.0 * prev[-1] / len(ref)))' "$1"
}
measure() {  # measure FILE COMMAND...: appends "wall user system" seconds of one run to FILE
  local file="$1"
  shift
  /usr/bin/time -f "%e %U %S" -o time.out "$@" >/dev/null 2>&1
  cat time.out >> "$file"
}
median() {  # median COLUMN < FILE
  awk -v c="$1" '{print $c}' | sort -n |
    awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f", m}'
}
ratio() { echo "$1 / $2" | bc -l | xargs printf "%.2f"; }

echo "machine: $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
warm_exports=4
echo "== (a) One single-page export of an A4 300 dpi text page: in a new process, and in a"
echo "   process that has exported before (exports 2..$warm_exports of one process, as a host that"
echo "   started the engine once); median of $rounds interleaved rounds; target: engine <= 0.6 x"
echo "   Tesseract's wall time"
for page in clean.png bilevel.png; do
  : > ours.t; : > tess.t; : > warm.t
  for r in $(seq "$rounds"); do
    measure ours.t "$bin/ocr_bench_tool" export 1 "$page" ours.pdf
    measure tess.t env OMP_THREAD_LIMIT=1 tesseract "$page" tess pdf
    "$bin/ocr_bench_tool" export "$warm_exports" "$page" warm.pdf |
      sed -n 's/^export\([0-9]*\)_s=//p' | tail -n +2 >> warm.t
  done
  w=$(median 1 < warm.t)
  o=$(median 1 < ours.t); t=$(median 1 < tess.t)
  ou=$(median 2 < ours.t); tu=$(median 2 < tess.t)
  # CPU seconds per wall second: how many cores the export kept busy.
  busy=$(awk '{print ($2 + $3) / $1}' ours.t | median 1)
  printf "%-12s new process: engine %s s  tesseract %s s  ratio %s   (user: engine %s s, tesseract %s s; engine cores busy %s)\n" \
    "$page" "$o" "$t" "$(ratio "$o" "$t")" "$ou" "$tu" "$busy"
  printf "%-12s engine started, exported before: engine %s s  tesseract %s s  ratio %s\n" \
    "$page" "$w" "$t" "$(ratio "$w" "$t")"
done

echo "== (b) Single-page exports of clean.png from N host threads of one process ($per pages each),"
echo "   beside N Tesseract processes ($per pages each); median of $rounds interleaved rounds"
tess_batch() {  # tess_batch N: N processes, each reading the page $per times
  for p in $(seq "$1"); do
    (for i in $(seq "$per"); do
      OMP_THREAD_LIMIT=1 tesseract clean.png "tess-$p-$i" pdf >/dev/null 2>&1
    done) &
  done
  wait
}
export -f tess_batch
export per
declare -A pps
for n in 1 2 4 8; do
  : > "ours$n.t"; : > "tess$n.t"
  for r in $(seq "$rounds"); do
    rm -rf out && mkdir out
    "$bin/ocr_bench_tool" threads "$n" "$per" clean.png out |
      sed -E 's/.*wall_s=([0-9.]+) pages_per_s=([0-9.]+) user_s=([0-9.]+) sys_s=([0-9.]+).*/\1 \2 \3 \4/' \
      >> "ours$n.t"
    /usr/bin/time -f "%e %U %S" -o time.out bash -c "tess_batch $n"
    awk -v p=$((n * per)) '{printf "%s %.3f %s %s\n", $1, p / $1, $2, $3}' time.out >> "tess$n.t"
  done
  pps[$n]=$(median 2 < "ours$n.t")
  # Pages per CPU second (user + system): what the machine's cores give
  # when the run does not have them to itself.
  ocpu=$(awk -v p=$((n * per)) '{print p / ($3 + $4)}' "ours$n.t" | median 1)
  tcpu=$(awk -v p=$((n * per)) '{print p / ($3 + $4)}' "tess$n.t" | median 1)
  printf "N=%d  pages/s: engine %s  tesseract %s   pages/CPU-s: engine %s  tesseract %s   engine sys/user %s / %s s (%s %%)\n" \
    "$n" "${pps[$n]}" "$(median 2 < "tess$n.t")" "$ocpu" "$tcpu" "$(median 4 < "ours$n.t")" \
    "$(median 3 < "ours$n.t")" \
    "$(echo "100 * $(median 4 < "ours$n.t") / $(median 3 < "ours$n.t")" | bc -l | xargs printf "%.1f")"
done
printf "engine: 2 threads / 1 thread %s (target >= 1.8)   8 threads / 2 threads %s (target >= 1)\n" \
  "$(ratio "${pps[2]}" "${pps[1]}")" "$(ratio "${pps[8]}" "${pps[2]}")"

echo "== (c) Character error rate (%) of the page read line by line on the worker pool (alone)"
echo "   and read while the workers are crowded, against the page read whole by one recogniser"
echo "   (same preparation; seconds of each reading)"
for page in clean.png bilevel.png sans.tif mono-10pt.tif upside-down.png sideways.png \
  noisy-skewed.tif grey-scan.png colour.jpg; do
  times=$("$bin/ocr_parallel_tool" "$page" eng whole.txt parallel.txt crowded.txt)
  printf "%-18s whole %6s  parallel %6s  crowded %6s   %s\n" "$page" "$(cer whole.txt)" \
    "$(cer parallel.txt)" "$(cer crowded.txt)" "$times"
done

echo "== (d) Standing figures"
"$bin/ocr_bench_tool" startstop 10000 | tr '\n' ' '
echo
one=$("$bin/ocr_bench_tool" export 1 clean.png one.pdf | sed -n 's/peak_rss_kb=//p')
twenty=$("$bin/ocr_bench_tool" session 20 clean.png twenty.pdf | sed -n 's/peak_rss_kb=//p')
printf "peak RSS: one page %s KB  20-page session %s KB  ratio %s\n" "$one" "$twenty" \
  "$(ratio "$twenty" "$one")"
for page in clean.png bilevel.png; do
  "$bin/ocr_bench_tool" export 1 "$page" "ours-$page.pdf" >/dev/null
  OMP_THREAD_LIMIT=1 tesseract "$page" "tess-$page" pdf >/dev/null 2>&1
  printf "PDF size %-12s engine %8s B  tesseract %8s B\n" "$page" "$(stat -c %s "ours-$page.pdf")" \
    "$(stat -c %s "tess-$page.pdf")"
done
