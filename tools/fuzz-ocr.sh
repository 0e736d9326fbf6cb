#!/bin/bash
# Fuzzes the OCR engine's image decoding with libFuzzer (clang, ASan, UBSan).
# Seeds: the engine's regression corpus plus small images in every format and
# small PDF files (scanned pages and a drawn page).
# Inputs that crash are copied into engines/ocr-kernelapi/tests/corpus, which
# the engine tests replay.
# Usage: tools/fuzz-ocr.sh [SECONDS] [WORK_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
work="${2:-$root/build/fuzz-ocr}"
engine="$root/engines/ocr-kernelapi"
corpus="$engine/tests/corpus"
mkdir -p "$work/seeds" "$work/artifacts" "$work/corpus"

libs="lept libpng libdeflate libjpeg libqpdf poppler-cpp jbig2dec"
flags=(-g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
       -I"$engine" -I"$engine/pdfoutput" -I"$root/ocr/kernelapi" $(pkg-config --cflags $libs))
# qpdf 11's headers do not compile with clang in C++20 mode (its JSON class
# is used before it is complete); the PDF input unit is built as C++17.
clang++ -std=c++17 "${flags[@]}" -c "$engine/pdf_input.cpp" -o "$work/pdf_input.o"
clang++ -std=c++20 "${flags[@]}" -fsanitize=fuzzer \
  "$engine/fuzz/load_image_fuzzer.cpp" "$engine/page_image.cpp" "$engine/png_reader.cpp" "$engine/jpeg_reader.cpp" \
  "$engine/pdfoutput/g4_tiff.cpp" \
  "$work/pdf_input.o" \
  $(pkg-config --libs $libs) -lz -o "$work/load_image_fuzzer"

# Seeds in each format the engine reads, drawn from the fixture page.
fixture="$engine/tests/fixtures/text_page.tif"
convert "$fixture" -crop 400x120+100+100 +repage "$work/seeds/small.png" 2>/dev/null || true
for ext in png jpg bmp pgm webp jp2 gif; do
  convert "$work/seeds/small.png" "$work/seeds/seed.$ext" 2>/dev/null || true
done
# An 8-bit grey PNG (read by inflating it whole).
convert "$work/seeds/small.png" -colorspace Gray -define png:color-type=0 -define png:bit-depth=8 \
  "$work/seeds/seed-grey8.png" 2>/dev/null || true
convert "$work/seeds/small.png" -compress Group4 "$work/seeds/seed-g4.tif" 2>/dev/null || true
convert "$work/seeds/small.png" "$work/seeds/small.png" -adjoin "$work/seeds/seed-2pages.tif" 2>/dev/null || true
# Scanned PDF files (G4, grey Flate, JPEG) and a page of text and lines.
img2pdf -o "$work/seeds/seed-g4.pdf" "$work/seeds/seed-g4.tif" 2>/dev/null || true
img2pdf -o "$work/seeds/seed-grey.pdf" "$work/seeds/seed.pgm" 2>/dev/null || true
img2pdf -o "$work/seeds/seed-jpeg.pdf" "$work/seeds/seed.jpg" 2>/dev/null || true
printf '%s\n' '%PDF-1.4' '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj' \
  '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj' \
  '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 100 60] /Contents 4 0 R >> endobj' \
  '4 0 obj << /Length 40 >> stream' '0 0 m 100 60 l S 10 10 50 20 re f' 'endstream endobj' \
  'trailer << /Root 1 0 R >>' '%%EOF' > "$work/seeds/seed-drawing.pdf"
cp "$corpus"/* "$work/seeds/" 2>/dev/null || true

status=0
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
  "$work/load_image_fuzzer" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" "$work/seeds" || status=$?

found=0
for crash in "$work"/artifacts/crash-* "$work"/artifacts/leak-* "$work"/artifacts/oom-* \
             "$work"/artifacts/timeout-*; do
  [ -e "$crash" ] || continue
  cp "$crash" "$corpus/$(basename "$crash")"
  found=$((found + 1))
done
echo "fuzz-ocr: ${seconds}s, $found new regression input(s) copied to $corpus"
exit $status
