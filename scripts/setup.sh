#!/bin/sh
# Installs the Debian packages the build and the tests need, when they are missing.
set -eu
packages="g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev libre2-dev libfmt-dev
libboost-dev zlib1g-dev libpugixml-dev libcurl4 libcurl4-openssl-dev sqlite3 util-linux rapidjson-dev
bsdiff"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
fi
