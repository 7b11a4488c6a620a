#!/usr/bin/env bash
# Runs one Windows program under Wine for CTest (the Windows build's
# CMAKE_CROSSCOMPILING_EMULATOR): Qt's DLLs, MinGW's runtime DLLs and the
# plugins come from where the build found them, WINEPREFIX from the caller
# (tools/windows/test.sh makes a fresh one per run). A QtTest program's
# report goes to a file (Wine hands a console program's output to a pipe
# only through its console), which is then shown on standard output.
set -uo pipefail

source "$(dirname "$0")/common.sh"
qt=${VPNCHECKUP_QT_MINGW:-/opt/vpncheckup-qt-mingw}
gcc_dlls=$(gcc_runtime_dir)
export WINEDEBUG=${WINEDEBUG:--all}
# Qt finds its plugins beside Qt6Core.dll (Wine passes no QT_* variable).
export WINEPATH="Z:${qt//\//\\}\\bin;Z:${gcc_dlls//\//\\};Z:\\usr\\x86_64-w64-mingw32\\lib"

program=$1
shift
case $(basename "$program") in
  tst_*)
    report=$(mktemp /tmp/vpncheckup-wine-test.XXXXXX)
    trap 'rm -f "$report"' EXIT
    # No console input: a test program reads none.
    /usr/lib/wine/wine64 "$program" "$@" -o "Z:${report//\//\\},txt" </dev/null
    rc=$?
    cat "$report"
    exit $rc
    ;;
  *)
    exec /usr/lib/wine/wine64 "$program" "$@"
    ;;
esac
