#!/bin/bash
# The main job: builds the linux tree and runs each subsystem's demonstration
# (its tools/demo-*.sh) against the built shared libraries.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash tools/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux
for demo in tools/demo-*.sh; do
  echo "=== ${demo#tools/demo-}"
  bash "$demo" "$root/build/linux"
done
