#!/usr/bin/env bash
# vpncheckup for Windows: builds Qt and OpenSSL for Windows once (see
# build-qt.sh, build-openssl.sh), cross-builds vpncheckup.exe,
# vpncheckup-cli.exe and the Windows test programs with MinGW-w64, and packs
# a zip with the programs, exactly the DLLs and plugins they import, an
# example INI, a README and the licences of what it carries.
#
#   tools/windows/build.sh               as root on Debian 12
#
# VPNCHECKUP_WINDOWS_BUILD: the build folder (default build-windows).
# The zip lands in that folder: vpncheckup-<version>-windows-x86_64.zip.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
qt=${VPNCHECKUP_QT_MINGW:-/opt/vpncheckup-qt-mingw}
build=${VPNCHECKUP_WINDOWS_BUILD:-$root/build-windows}

source "$here/common.sh"
ensure_packages cmake ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 zip \
  qt6-base-dev qt6-base-dev-tools

bash "$here/build-qt.sh"
bash "$here/build-openssl.sh"

start=$(date +%s)
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_FIND_ROOT_PATH="$qt;$qt/openssl" \
  -DOPENSSL_ROOT_DIR="$qt/openssl" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$here/wine-test.sh" \
  -DVPNCHECKUP_WERROR=ON
cmake --build "$build"
echo "programs and tests built in $(($(date +%s) - start)) s"

# --- the zip ---------------------------------------------------------------
version=$(sed -n 's/^project(vpncheckup VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name=vpncheckup-$version-windows-x86_64
stage=$build/package/$name
rm -rf "$build/package"
mkdir -p "$stage"

gcc_dlls=$(gcc_runtime_dir)
# Where the DLLs we ship come from; any other import is the system's own.
search=("$qt/bin" "$gcc_dlls" /usr/x86_64-w64-mingw32/lib)

imports() {
  x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'
}

# Copies the DLLs that $1 imports, and theirs, into the stage folder.
bundle_imports() {
  local dll dir found
  for dll in $(imports "$1"); do
    [[ -e $stage/$dll ]] && continue
    found=
    for dir in "${search[@]}"; do
      if [[ -f $dir/$dll ]]; then
        found=$dir/$dll
        break
      fi
    done
    [[ -n $found ]] || continue
    cp "$found" "$stage/$dll"
    bundle_imports "$found"
  done
}

cp "$build/vpncheckup.exe" "$build/tools/cli/vpncheckup-cli.exe" "$stage/"
# The plugins Qt loads at run time, from folders beside the program: no
# import table names them, so the import walk cannot find them.
plugins=(
  platforms/qwindows.dll        # the window's platform: windows, input, fonts, file dialogs
  platforms/qoffscreen.dll      # the command line's platform for the RTF report: fonts without a window
  styles/qwindowsvistastyle.dll # the window's native look, the style the windows platform asks for
  imageformats/qjpeg.dll        # the built-in logo (resources/logo.jpg); PNG (logo.png, icons) is in Qt Gui
)
# Not packed, as nothing loads them: imageformats/qgif and qico (no GIF or
# ICO picture is read); platforms/qdirect2d and qminimal, generic/ (only
# when named with -platform or -plugin); tls/ (only QSslSocket loads a TLS
# backend: the programs use plain QTcpSocket and QUdpSocket, and libcrypto
# directly). Qt Network's networkinformation plugins come only with
# QNetworkInformation::load, which nothing calls.
for plugin in "${plugins[@]}"; do
  mkdir -p "$stage/$(dirname "$plugin")"
  cp "$qt/plugins/$plugin" "$stage/$plugin"
done
for file in "$stage"/*.exe "${plugins[@]/#/$stage/}"; do
  bundle_imports "$file"
done
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll

# Windows' own line ends for the files a technician opens in Notepad.
sed 's/$/\r/' "$root/packaging/vpncheckup.INI.example" >"$stage/vpncheckup.INI.example"
sed 's/$/\r/' "$here/README-windows.txt" >"$stage/README.txt"
sed 's/$/\r/' "$root/packaging/copyright" >"$stage/COPYRIGHT.txt"

# What the zip carries of others, under their licences (the texts from
# Debian's base-files).
qt_version=$(cat "$qt/.vpncheckup-qt-source")
openssl_version=$(cat "$qt/openssl/.vpncheckup-openssl-source")
gcc_version=$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix)
mingw_version=$(dpkg-query -W -f='${Version}' mingw-w64-common)
# The plugin folders as the notice names them: "platforms/, styles/ and
# imageformats/", in the list's order.
plugin_folders=$(printf '%s/\n' "${plugins[@]%/*}" | awk '!seen[$0]++' | paste -sd, | sed 's/,/, /g; s/\(.*\), /\1 and /')
mkdir -p "$stage/licences"
for licence in LGPL-3 GPL-3 Apache-2.0; do
  sed 's/$/\r/' "/usr/share/common-licenses/$licence" >"$stage/licences/$licence.txt"
done
# The runtime's notices as Debian records them (the GCC Runtime Library
# Exception; winpthreads' expat and BSD notices).
sed 's/$/\r/' /usr/share/doc/gcc-mingw-w64-base/copyright >"$stage/licences/gcc-mingw-w64.txt"
sed 's/$/\r/' /usr/share/doc/mingw-w64-common/copyright >"$stage/licences/mingw-w64.txt"
sed 's/$/\r/' >"$stage/THIRD-PARTY.txt" <<NOTICE
vpncheckup for Windows carries these libraries, built from Debian 12's
source packages (apt-get source <package>=<version> gives their source):

Qt 6 (Qt6Core, Qt6Gui, Qt6Network, Qt6Widgets DLLs and the plugins in
$plugin_folders):
Debian source package $qt_version.
Licence: GNU LGPL version 3 (licences/LGPL-3.txt, with GPL-3.txt). The DLLs
may be replaced by other builds of the same Qt version.

OpenSSL's libcrypto, linked into both programs: Debian source package
$openssl_version. Licence: Apache License 2.0 (licences/Apache-2.0.txt).

GCC's runtime (libstdc++-6.dll, libgcc_s_seh-1.dll): Debian package
gcc-mingw-w64-x86-64-posix $gcc_version. Licence: GNU GPL version 3 with
the GCC Runtime Library Exception 3.1 (licences/GPL-3.txt,
licences/gcc-mingw-w64.txt).

MinGW-w64's winpthreads (libwinpthread-1.dll): Debian package mingw-w64
$mingw_version. Licence: expat, with BSD-3-clause and public-domain parts
(licences/mingw-w64.txt).
NOTICE

zip="$build/$name.zip"
rm -f "$zip"
(cd "$build/package" && zip -q -9 -r "$zip" "$name")
echo "zip: $zip ($(du -k "$zip" | cut -f1) KiB)"
(cd "$build/package" && find "$name" -type f | sort)
