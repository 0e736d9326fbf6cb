#!/bin/bash
# Fuzzes the OCR engine's image decoding with libFuzzer (clang, ASan, UBSan).
# Seeds: the engine's regression corpus plus small images in every format.
# Inputs that crash are copied into engines/ocr-kernelapi/tests/corpus, which
# the engine tests replay.
# Usage: tools/fuzz-ocr.sh [SECONDS] [WORK_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
work="${2:-$root/build/fuzz-ocr}"
engine="$root/engines/ocr-kernelapi"
corpus="$engine/tests/corpus"
mkdir -p "$work/seeds" "$work/artifacts"

clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$engine" -I"$root/ocr/kernelapi" $(pkg-config --cflags lept) \
  "$engine/fuzz/load_image_fuzzer.cpp" "$engine/page_image.cpp" \
  $(pkg-config --libs lept) -lz -o "$work/load_image_fuzzer"

# Seeds in each format the engine reads, drawn from the fixture page.
fixture="$engine/tests/fixtures/text_page.tif"
convert "$fixture" -crop 400x120+100+100 +repage "$work/seeds/small.png" 2>/dev/null || true
for ext in png jpg bmp pgm webp jp2 gif; do
  convert "$work/seeds/small.png" "$work/seeds/seed.$ext" 2>/dev/null || true
done
convert "$work/seeds/small.png" -compress Group4 "$work/seeds/seed-g4.tif" 2>/dev/null || true
convert "$work/seeds/small.png" "$work/seeds/small.png" -adjoin "$work/seeds/seed-2pages.tif" 2>/dev/null || true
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
