#!/usr/bin/env bash
# Qt for Windows, cross-compiled from Debian's own qt6-base source package
# with Debian's MinGW-w64, against the host Qt tools of qt6-base-dev-tools
# (moc, rcc, uic run on this machine: QT_HOST_PATH). Core, Gui, Widgets,
# Network and Test with the windows platform plugin; no examples, no tests,
# no D-Bus, no OpenGL, no SQL. Installed under VPNCHECKUP_QT_MINGW
# (default /opt/vpncheckup-qt-mingw), and built again only when that folder
# lacks the stamp of the same source version.
#
#   tools/windows/build-qt.sh            as root on Debian 12
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
prefix=${VPNCHECKUP_QT_MINGW:-/opt/vpncheckup-qt-mingw}
jobs=${VPNCHECKUP_QT_JOBS:-$(nproc)}

source "$here/common.sh"
ensure_packages dpkg-dev cmake ninja-build g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools

# The source of the very Qt the host tools come from: the same version.
version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
stamp="$prefix/.vpncheckup-qt-source"
if [[ -f $stamp && $(cat "$stamp") == "qt6-base $version" ]]; then
  echo "Qt for Windows $version is in $prefix"
  exit 0
fi

work=$(mktemp -d /var/tmp/vpncheckup-qt.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
src=$(fetch_source qt6-base "$version")

start=$(date +%s)
# Bundled third-party code only: Debian ships none of these for MinGW.
# Debian's source leaves out the Wintab header (its licence forbids
# changes), so the windows plugin is built without tablet support. Without
# OpenGL, Qt 6.4 still turns on dynamicgl, which then does not compile.
cmake -S "$src" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DBUILD_SHARED_LIBS=ON \
  -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF \
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_openssl=OFF -DFEATURE_icu=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF \
  -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_png=OFF \
  -DFEATURE_system_jpeg=OFF -DFEATURE_system_libb2=OFF \
  -DFEATURE_sql_sqlite=OFF -DFEATURE_vulkan=OFF -DFEATURE_tabletevent=OFF -DFEATURE_dynamicgl=OFF
cmake --build "$work/build" --parallel "$jobs"
# A new Qt replaces the old one; OpenSSL beside it (build-openssl.sh) stays.
if [[ -d $prefix ]]; then
  find "$prefix" -mindepth 1 -maxdepth 1 ! -name openssl -exec rm -rf {} +
fi
cmake --install "$work/build"
echo "qt6-base $version" >"$stamp"
echo "Qt for Windows $version built in $(( $(date +%s) - start )) s, installed in $prefix"
