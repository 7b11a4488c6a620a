#!/usr/bin/env bash
# OpenSSL's libcrypto for Windows (static, x86_64), cross-compiled from
# Debian's own openssl source package with Debian's MinGW-w64: the gateway
# probes' HMAC, AES and Diffie-Hellman on Windows come from the same OpenSSL
# as on Linux. Installed under VPNCHECKUP_QT_MINGW/openssl beside Qt, and
# built again only when the stamp names another source version.
#
#   tools/windows/build-openssl.sh       as root on Debian 12
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

prefix=${VPNCHECKUP_QT_MINGW:-/opt/vpncheckup-qt-mingw}/openssl
jobs=${VPNCHECKUP_QT_JOBS:-$(nproc)}

source "$here/common.sh"
ensure_packages dpkg-dev make perl g++-mingw-w64-x86-64-posix

work=$(mktemp -d /var/tmp/vpncheckup-openssl.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The newest OpenSSL 3.0 of Debian 12 that the mirror serves (a listed
# security update's files may be missing there); it is linked statically,
# so it need not match the Linux build's libssl-dev.
src=
for version in $(source_versions openssl); do
  if [[ -f $prefix/.vpncheckup-openssl-source && $(cat "$prefix/.vpncheckup-openssl-source") == "openssl $version" ]]; then
    echo "OpenSSL for Windows $version is in $prefix"
    exit 0
  fi
  if src=$(fetch_source openssl "$version" 2>/dev/null); then
    break
  fi
done
[[ -d $src ]] || { echo "build-openssl: no openssl source could be fetched" >&2; exit 1; }
stamp="$prefix/.vpncheckup-openssl-source"

start=$(date +%s)
cd "$src"
t=x86_64-w64-mingw32
./Configure mingw64 no-shared no-tests no-engine no-module \
  CC=$t-gcc-posix AR=$t-ar RANLIB=$t-ranlib RC=$t-windres \
  --prefix="$prefix" --libdir=lib
make -j"$jobs" build_libs
rm -rf "$prefix"
make install_dev
echo "openssl $version" >"$stamp"
echo "OpenSSL for Windows $version built in $(( $(date +%s) - start )) s, installed in $prefix"
