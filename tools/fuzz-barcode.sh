#!/bin/bash
# Builds and runs the barcode bridge's libFuzzer targets with clang, ASan and
# UBSan: the JSON escaping and UTF-8 conversion against a reference, whole
# read requests against the scripted engine, and whole reads of the ZXing-cpp/
# ZBar engine on arbitrary pixels (seeded with sample images, when
# ../shared/barcode-samples and ImageMagick's convert are at hand). Not part
# of tools/test.sh.
# Usage: fuzz-barcode.sh [SECONDS-PER-TARGET] [OUT-DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
out="${2:-$root/build/fuzz-barcode}"
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined
       -fno-sanitize-recover=all -I"$root/barcode" -I"$root/barcode/engine"
       -I"$root/engines/barcode-scripted")
core=("$root/barcode/json_text.cpp" "$root/barcode/engine_module.cpp"
      "$root/barcode/read_request.cpp" "$root/barcode/engine_platform_posix.cpp")

clang++ "${flags[@]}" -fPIC -shared -o "$out/libDTKBarReader-scripted.so" \
  "$root/engines/barcode-scripted/scripted_engine.cpp"
clang++ "${flags[@]}" -fsanitize=fuzzer -o "$out/json_text_fuzz" \
  "$root/barcode/fuzz/json_text_fuzz.cpp" "$root/barcode/json_text.cpp"
clang++ "${flags[@]}" -fsanitize=fuzzer -o "$out/read_request_fuzz" \
  "$root/barcode/fuzz/read_request_fuzz.cpp" "${core[@]}" -ldl

engine="$root/engines/barcode-zxing"
clang++ "${flags[@]}" -fsanitize=fuzzer -DZX_USE_UTF8 -I"$engine" -o "$out/engine_fuzz" \
  "$engine/fuzz/engine_fuzz.cpp" "$engine/engine.cpp" "$engine/symbol_search.cpp" \
  "$engine/symbol_merge.cpp" "$engine/zxing_decoder.cpp" "$engine/zbar_decoder.cpp" -lZXing -lzbar

# Engine seeds: sample images as 8-bit grey rows 256 pixels wide, behind the
# target's five header bytes.
samples="${QV_BARCODE_SAMPLES:-$root/../shared/barcode-samples}"
mkdir -p "$out/corpus-engine_fuzz"
if [ -d "$samples" ] && command -v convert >/dev/null; then
  for image in "$samples"/rss*/*.png "$samples"/aztec-1/*.png "$samples"/code128-*/*.png; do
    seed="$out/corpus-engine_fuzz/seed-$(basename "$(dirname "$image")")-$(basename "$image").raw"
    [ -e "$seed" ] && continue
    { printf '\x00\x00\x01\x00\x00'; convert "$image" -resize 256x -depth 8 gray:-; } >"$seed" 2>/dev/null
  done
fi

for target in json_text_fuzz read_request_fuzz engine_fuzz; do
  echo "=== $target (${seconds}s)"
  mkdir -p "$out/corpus-$target"
  max_len=512
  [ "$target" = engine_fuzz ] && max_len=131072
  "$out/$target" -max_total_time="$seconds" -max_len="$max_len" -print_final_stats=1 \
    -artifact_prefix="$out/" "$out/corpus-$target" 2>&1 | grep -E '^(#|stat::number_of_executed_units|==|SUMMARY)' | tail -4
done
