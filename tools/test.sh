#!/bin/bash
# Builds all trees (linux, linux-asan, linux-tsan, win64, win32) and runs
# every test: unit tests, sanitizer runs, Wine runs and export-table checks.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash tools/setup.sh
presets=(${QV_PRESETS:-linux linux-asan linux-tsan win64 win32})
status=0
for preset in "${presets[@]}"; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" || status=1
done
# Leave no Wine server behind.
WINEPREFIX="$root/build/win64/wineprefix" wineserver -k 2>/dev/null || true
exit $status
