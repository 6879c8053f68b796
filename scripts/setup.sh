#!/bin/sh
# Installs the Debian packages the build and the tests need, when they are missing, and the browser
# tests' npm packages from their lockfile.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
packages="g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev libre2-dev libfmt-dev
libboost-dev zlib1g-dev libpugixml-dev libcurl4 libcurl4-openssl-dev sqlite3 util-linux rapidjson-dev
bsdiff nodejs chromium fonts-wqy-microhei
libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev xvfb dbus-daemon imagemagick"
# A Node.js that brings its own npm conflicts with Debian's npm package.
command -v npm >/dev/null 2>&1 || packages="$packages npm"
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
# playwright-core drives Debian's chromium; it never downloads a browser of its own.
cd "$root/tests/web"
if ! node -e "const l=require('./package-lock.json').packages['node_modules/playwright-core'];
  process.exit(require('./node_modules/playwright-core/package.json').version===l.version?0:1)" 2>/dev/null; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
fi
