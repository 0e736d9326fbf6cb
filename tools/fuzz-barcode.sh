#!/bin/bash
# Builds and runs the barcode bridge's libFuzzer targets with clang, ASan and
# UBSan: the JSON escaping and UTF-8 conversion against a reference, and whole
# read requests against the scripted engine. Not part of tools/test.sh.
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

for target in json_text_fuzz read_request_fuzz; do
  echo "=== $target (${seconds}s)"
  mkdir -p "$out/corpus-$target"
  "$out/$target" -max_total_time="$seconds" -max_len=512 -print_final_stats=1 \
    -artifact_prefix="$out/" "$out/corpus-$target" 2>&1 | grep -E '^(#|stat::number_of_executed_units|==|SUMMARY)' | tail -4
done
