#!/bin/bash
# Makes engines/ocr-kernelapi/ink_odds.bin, the tables of the engine's ink
# odds (ink_odds.h): text of its own (not the benchmark's) rendered with
# ImageMagick at 300 dpi in five faces the noise benchmark does not use, at
# 7 to 12 pt, then made noisy (single pixels flipped, blurred grain
# thresholded) and counted by ink_odds_train.
# Usage: bench/ink_odds_train.sh BUILD_DIR   (a linux tree configured with
# QV_BUILD_BENCHMARKS=ON); rebuild afterwards to link the new tables in.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
work="$build/ink-odds"
mkdir -p "$work"
cd "$work"
cat > text.txt <<'TEXT'
Delivery note 88-3102 from Kestrel Supplies Ltd, 7 Mill Lane, Oxford.
Jackdaws love my big sphinx of quartz; five boxing wizards jump quickly.
Payment terms: net 30 days. Late payments incur interest at 4.5% p.a.
Our warehouse ships goods every Monday, Wednesday and Friday morning.
Order no. 556-2190/C was received on 3 July 2023 at 09:45 hours (GMT).
Questions? Please call +44 1865 204 377 or write to us by post!
The committee approved the budget of 78,000 GBP for the new building,
subject to a review of quotes from at least three independent firms.
Invoices must show VAT numbers, bank details and the purchase order.
Zebras, yaks and vultures were seen at the zoo by many excited pupils.
A signed copy of the agreement is enclosed; kindly return it by email.
Item 14: stainless steel brackets (x240), unit price 1.85, total 444.00.
We regret any inconvenience caused by the delay in processing claims.
TEXT
pages=()
for font in Bookman-Light NewCenturySchlbk-Roman Helvetica-Narrow DejaVu-Sans-Condensed \
  DejaVu-Serif-Condensed; do
  for size in 7 8 9 10 12; do
    page="page-$font-$size.png"
    [ -f "$page" ] || convert -density 300 -units PixelsPerInch -size 2480x3508 xc:white \
      -font "$font" -pointsize "$size" -fill black -annotate +240+360 "$(cat text.txt)" \
      -colorspace Gray -depth 8 "$page"
    pages+=("$page")
  done
done
"$build/bin/ink_odds_train" "$here/../engines/ocr-kernelapi/ink_odds.bin" "${pages[@]}"
ls -l "$here/../engines/ocr-kernelapi/ink_odds.bin"
