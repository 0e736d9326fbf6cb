#!/bin/bash
# OCR part of the main job: draws three sample scans (a clean grey page, a
# skewed 1-bit page with salt-and-pepper noise, a colour page fed upside
# down), turns them into one searchable PDF file with ocr2pdf through the
# bridge and the engine, and shows the PDF's text layer. Then a small
# scanned PDF file (image-only pages, as office scanners save them) becomes
# a searchable one, with its text also written to a sidecar file.
# Usage: tools/demo-ocr.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: $0 BUILD_DIR}"
bin="$build/bin"
out="$build/demo-ocr"
mkdir -p "$out"
font=DejaVu-Serif

page() {  # page OUTPUT TEXT [convert options...]
  local file="$1" text="$2"
  shift 2
  convert -density 300 -units PixelsPerInch -size 2480x1400 xc:white -font "$font" \
    -pointsize 12 -fill black -annotate +240+240 "$text" "$@" "$file"
}

page "$out/clean.png" "Quarterly report of the archive office
Scanned pages become searchable PDF files: the page image
stays as it was, and the recognised text lies invisibly
behind it, so that viewers can find, select and copy it." -colorspace Gray

page "$out/noisy-skewed.tif" "Delivery note 4711, received on 3 February 2025
A slightly skewed black-and-white scan with specks of dust
is straightened and cleaned before it is recognised.
Total weight: 1,250 kg in 14 parcels." \
  -background white -rotate 3 +repage -gravity center -extent 2480x1400 +repage \
  -threshold 50% -attenuate 0.25 +noise Impulse -threshold 50% -monochrome -compress Group4

page "$out/colour-upside-down.jpg" "Invitation to the annual meeting
The colour page was fed into the scanner upside down;
the engine turns it upright before it reads the text.
Please reply by 30 April." -fill '#1d3c8f' \
  -fill '#f7f1dc' -draw "rectangle 0,0 2480,120" -fill '#b0302c' -draw "rectangle 0,1300 2480,1400" \
  -rotate 180 -quality 85

"$bin/ocr2pdf" --replace -o "$out/scans.pdf" \
  "$out/clean.png" "$out/noisy-skewed.tif" "$out/colour-upside-down.jpg"

echo "--- pdfinfo $out/scans.pdf"
pdfinfo "$out/scans.pdf" | grep -E "^(Pages|PDF version|Optimized|Page size)"
echo "--- text layer (pdftotext)"
pdftotext "$out/scans.pdf" -

# A scanned PDF file without text: two image-only pages (a G4 page and the
# colour page) as a scanner or img2pdf writes them.
img2pdf -o "$out/scanned.pdf" "$out/noisy-skewed.tif" "$out/colour-upside-down.jpg"
echo "--- $out/scanned.pdf before: $(pdfinfo "$out/scanned.pdf" | awk '/^Pages/ {print $2}') pages," \
  "$(pdftotext "$out/scanned.pdf" - | tr -d '[:space:]' | wc -c) characters of text"
"$bin/ocr2pdf" --replace -o "$out/scanned-searchable.pdf" --sidecar "$out/scanned.txt" \
  "$out/scanned.pdf"
echo "--- pdfimages -list $out/scanned-searchable.pdf"
pdfimages -list "$out/scanned-searchable.pdf"
echo "--- sidecar text $out/scanned.txt"
cat "$out/scanned.txt"
