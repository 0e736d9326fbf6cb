#!/bin/bash
# Builds all trees (linux, linux-asan, linux-tsan, win64, win32) and runs
# every test: unit tests, sanitizer runs, Wine runs and export-table checks.
# Ends with one summary line over all trees.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash tools/setup.sh || exit 1
presets=(${QV_PRESETS:-linux linux-asan linux-tsan win64 win32})
status=0
passed=0
failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for preset in "${presets[@]}"; do
  echo "=== $preset"
  if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset"; then
    echo "=== $preset: build failed"
    status=1
    continue
  fi
  ctest --preset "$preset" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  # "N% tests passed, F tests failed out of T"
  if summary=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$log" | tail -1); then
    f=${summary%% *}
    t=${summary##* }
    failed=$((failed + f))
    passed=$((passed + t - f))
  fi
done
# Leave no Wine server behind.
WINEPREFIX="$root/build/win64/wineprefix" wineserver -k 2>/dev/null || true
[ $status -eq 0 ] || [ $failed -gt 0 ] || failed=1
echo "total: $passed passed, $failed failed"
exit $status
