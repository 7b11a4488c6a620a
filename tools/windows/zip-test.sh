#!/usr/bin/env bash
# The zip as a technician unpacks it, under Wine: unpacks it into drive C of
# a fresh WINEPREFIX that has no drive onto this machine's file system (no
# Z:), so Qt finds no plug-in but those in the zip, copies the test program
# tst_packedstartup.exe beside vpncheckup.exe and runs it there: the
# window's start-up shows the built-in logo and a logo.png beside the
# program, every packed plug-in loads, the native style is there, the NTP
# host field holds and draws the INI's host, and vpncheckup-cli.exe starts
# (with the offscreen platform for a report); then the NTP host field once
# more on the windows platform under Xvfb.
#
#   tools/windows/zip-test.sh ZIP TEST-PROGRAM
#
# tools/windows/test.sh runs it on the zip that build.sh packs.
set -euo pipefail

zip=$(realpath "$1")
program=$(realpath "$2")
qt=${VPNCHECKUP_QT_MINGW:-/opt/vpncheckup-qt-mingw}
source "$(dirname "$0")/common.sh"
ensure_packages wine64 fonts-dejavu-core unzip xvfb

work=$(mktemp -d /var/tmp/vpncheckup-zip.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb=
finish() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
# Wine hands no QT_* variable of the Linux side to Windows programs: the
# test program's offscreen platform is set in the prefix's environment.
/usr/lib/wine/wine64 reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d offscreen /f >/dev/null 2>&1
# Qt for Windows ships no fonts and the offscreen platform finds none of
# Wine's: without a font directory every caption is measured with no
# font at all.
/usr/lib/wine/wine64 reg add 'HKCU\Environment' /v QT_QPA_FONTDIR /d 'Z:\usr\share\fonts\truetype\dejavu' /f >/dev/null 2>&1
/usr/lib/wine/wineserver -w
# Z: maps / and so Qt's own plug-in folder; Wine makes it only with a new
# prefix. Without it (and without WINEPATH) only drive C is left.
rm -f "$WINEPREFIX/dosdevices/z:"
unset WINEPATH
[[ ! -e $WINEPREFIX/dosdevices/z: ]]

drive_c=$WINEPREFIX/drive_c
unzip -q "$zip" -d "$drive_c"
# The zip holds one folder, vpncheckup-<version>-windows-x86_64.
name=$(unzip -Z1 "$zip" | awk -F/ 'NR == 1 {print $1}')
folder=$drive_c/$name
[[ -f $folder/vpncheckup.exe ]] || { echo "zip-test.sh: no $name/vpncheckup.exe in $zip" >&2; exit 1; }
# The test program imports Qt Test besides what the zip carries.
cp "$program" "$qt/bin/Qt6Test.dll" "$folder/"

# Wine's working folder is the Windows one of the Linux working folder.
cd "$folder"
rc=0
/usr/lib/wine/wine64 "C:\\$name\\$(basename "$program")" -o 'C:\report.txt,txt' || rc=$?
cat "$drive_c/report.txt" 2>/dev/null || echo "zip-test.sh: the test program wrote no report (exit $rc)" >&2

# The NTP host field once more on the windows platform, as a technician sees
# the window: on an X server of its own, what reached the screen.
display=:$((40 + $$ % 50))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.1; done
# Wine's desktop came up without a display with the prefix: a new one
# starts with this one.
/usr/lib/wine/wineserver -k 2>/dev/null || true
/usr/lib/wine/wineserver -w
shown=0
DISPLAY=$display /usr/lib/wine/wine64 "C:\\$name\\$(basename "$program")" -platform windows ntpHostAtStart \
  -o 'C:\report-windows.txt,txt' || shown=$?
cat "$drive_c/report-windows.txt" 2>/dev/null ||
  echo "zip-test.sh: the windows platform run wrote no report (exit $shown)" >&2
((rc == 0)) && rc=$shown
exit $rc
