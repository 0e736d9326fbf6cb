#!/bin/bash
# Barcode bridge demonstration: draws sample symbols with zint and qrencode
# (Code 128, EAN-13, QR, Data Matrix, PDF417) and reads them back through
# libqvdtkhlpr.so with the ZXing-cpp engine, printing each JSON array.
# Usage: demo-barcode.sh BUILD-DIR (a built linux tree).
set -euo pipefail
build="$(cd "${1:?usage: demo-barcode.sh BUILD-DIR}" && pwd)"
bin="$build/bin"
samples="$(mktemp -d)"
trap 'rm -rf "$samples"' EXIT

zint --whitesp=10 --vwhitesp=10 --barcode=20 --data='QV-2026-0042' --scale=2 --output="$samples/code128.png"
zint --whitesp=10 --vwhitesp=10 --barcode=13 --data='400638133393' --scale=2 --output="$samples/ean13.png"
qrencode --size=4 --margin=4 --output="$samples/qr.png" 'https://example.com/invoice/4711'
zint --whitesp=10 --vwhitesp=10 --barcode=71 --data='Data Matrix: Lieferschein 17' --scale=4 --output="$samples/datamatrix.png"
zint --whitesp=10 --vwhitesp=10 --barcode=55 --data='PDF417 "Stapel" 3/7' --scale=2 --output="$samples/pdf417.png"

cd "$samples"
"$bin/qvdtk-read" "$bin/libDTKBarReader.so" code128.png ean13.png qr.png datamatrix.png pdf417.png
echo "QR codes only (barcode-type setting 0x800):"
"$bin/qvdtk-read" --types 0x800 "$bin/libDTKBarReader.so" code128.png qr.png
