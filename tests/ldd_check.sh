#!/bin/sh
# Fails when the given program needs a shared library that is not part of glibc.
set -eu
bin=$1
out=$(ldd "$bin" 2>&1) || { echo "$out"; exit 1; }
status=0
echo "$out" | while read -r name _; do
  case "$name" in
    linux-vdso.so.*|linux-gate.so.*|*/ld-linux*.so.*|ld-linux*.so.*) ;;
    libc.so.6|libm.so.6|libdl.so.2|libpthread.so.0|librt.so.1|libresolv.so.2) ;;
    *) echo "not glibc: $name"; exit 1 ;;
  esac
done || status=1
echo "$out"
exit $status
