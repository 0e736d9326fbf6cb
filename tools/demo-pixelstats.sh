#!/bin/bash
# Pixel statistics helper: counts the pixels of the sample page in 1-bit and
# 8-bit mode and inverts a buffer, through the built shared library.
#   tools/demo-pixelstats.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: $0 BUILD_DIR}"
here="$(cd "$(dirname "$0")" && pwd)"
"$build/bin/pixelstats-demo" "$build/bin/libqvx-qvfihlpr.so" \
  "$here/pixelstats-demo/sample-page.pbm" "$here/pixelstats-demo/sample-page.pgm"
