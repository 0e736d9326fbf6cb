#!/bin/bash
# Long multi-page sessions through the bridge on the real engine: does the
# cost of adding a page stay the same as the file grows? One session of
# PAGES pages (default 300) alternating a bilevel and a colour page, each
# add timed, and beside every add the same page as a single-page export
# (interleaved in one process, so both see the same load of the machine).
# Prints the per-page times every 10 pages and the ratios against the
# targets: mean add over pages 281-300 <= 1.2x pages 11-30; the whole
# session <= 1.15x the single exports; peak RSS <= 1.25x that of the same
# run with 10 pages.
# Usage: bench/ocr_session_bench.sh BUILD_DIR [PAGES]   (BUILD_DIR: a linux
# tree configured with QV_BUILD_BENCHMARKS=ON, e.g. build/linux)
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR [PAGES]}" && pwd)"
pages="${2:-300}"
bin="$build/bin"
work="$build/bench-ocr-session"
mkdir -p "$work"
cd "$work"

# Real pages kept small so that 2 x PAGES recognitions stay affordable: a
# third of an A4 page at 150 dpi with a few lines of text, as a 1-bit scan
# and as a colour JPEG.
cat > text.txt <<'TEXT'
Invoice 2024-0117 for the delivery of office supplies.
Payment is due within thirty days of receipt.
Please quote the customer number 4471-2209 with every transfer.
TEXT
page="-density 150 -units PixelsPerInch -size 1240x580 -font DejaVu-Sans -pointsize 12"
convert $page xc:white -fill black -annotate +120+150 "$(cat text.txt)" -threshold 50% \
  -monochrome bilevel.png
convert $page xc:'#f3ecd9' -fill '#1d2f6f' -annotate +120+150 "$(cat text.txt)" \
  -fill '#b0302c' -draw "rectangle 0,520 1240,580" -quality 90 colour.jpg

echo "== A $pages-page session beside the same pages as single exports"
"$bin/ocr_bench_tool" longsession "$pages" bilevel.png colour.jpg session.pdf single.pdf | tee long.out
echo "== The same with 10 pages (memory reference)"
"$bin/ocr_bench_tool" longsession 10 bilevel.png colour.jpg short.pdf single.pdf | tee short.out

value() { sed -n "s/^$1=//p" "$2"; }
printf "file: %s pages, %s bytes; qpdf --check: %s\n" "$(qpdf --show-npages session.pdf)" \
  "$(stat -c %s session.pdf)" "$(qpdf --check session.pdf >/dev/null 2>&1 && echo clean || echo errors)"
if [ "$pages" -ge 300 ]; then
  early=$(value mean_add_11_30_s long.out)
  late=$(value mean_add_281_300_s long.out)
  printf "mean add, pages 11-30: %s s  pages 281-300: %s s  ratio %.3f (target <= 1.2)\n" \
    "$early" "$late" "$(echo "$late / $early" | bc -l)"
  # The same pages as single exports in the same stretches: how the load of
  # the machine moved, and the add ratio with that taken out.
  searly=$(value mean_single_11_30_s long.out)
  slate=$(value mean_single_281_300_s long.out)
  printf "single exports, pages 11-30: %s s  pages 281-300: %s s  ratio %.3f;" \
    "$searly" "$slate" "$(echo "$slate / $searly" | bc -l)"
  printf " add ratio relative to them %.3f\n" "$(echo "($late / $slate) / ($early / $searly)" | bc -l)"
  cearly=$(value mean_add_cpu_11_30_s long.out)
  clate=$(value mean_add_cpu_281_300_s long.out)
  printf "CPU time of an add, pages 11-30: %s s  pages 281-300: %s s  ratio %.3f\n" \
    "$cearly" "$clate" "$(echo "$clate / $cearly" | bc -l)"
fi
session=$(value session_s long.out)
singles=$(value singles_s long.out)
printf "whole session %s s (finish %s s)  single exports %s s  ratio %.3f (target <= 1.15)\n" \
  "$session" "$(value finish_s long.out)" "$singles" "$(echo "$session / $singles" | bc -l)"
long=$(value peak_rss_kb long.out)
short=$(value peak_rss_kb short.out)
printf "peak RSS: %s pages %s KB  10 pages %s KB  ratio %.3f (target <= 1.25)\n" "$pages" "$long" \
  "$short" "$(echo "$long / $short" | bc -l)"
