#!/bin/bash
# Benchmark of the console command runner under Wine: RunDosCmd of both
# builds on a child that writes 1 MiB and 10 MiB (or the sizes given, in MiB),
# beside the child's own run time and a pipe drained without polling.
#   install/bench/run_dos_cmd.sh [BUILD_DIR] [MiB...]
# BUILD_DIR is a configured win64 tree (default: build/win64).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/win64}"
shift || true
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset win64 -B "$build" >/dev/null
fi
cmake --build "$build" --target qvinst_bench qvinst_child qvinst QVINST2 -j2 >/dev/null
"$root/cmake/wine-run.sh" "$build/wineprefix" "$build/bin/qvinst_bench.exe" "$@"
