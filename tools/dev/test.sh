#!/bin/bash
# Installs what is missing, builds everything with warnings as errors and
# runs the whole test suite, then the house checks (layout, fuzz seeds), then
# the suite again in a sanitizer build. Many tests wait on real time-outs, so
# CTest runs them in parallel well beyond the number of cores.
#
# A failed check does not stop the steps after it, so one run shows every
# failure; the command fails if any step failed. A failed build still stops
# at once (nothing after it could run).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
"$root/tools/dev/install-deps.sh"
failed=()
# Words first: it takes a second and needs no build. The check is kept
# beside the project, where it exists.
words="$root/../shared/tools/words-check"
if [[ -x $words ]]; then
  (cd "$root" && "$words") || failed+=("words check")
else
  echo "words check not run: $words is not there"
fi
build="$root/build-test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVPNCHECKUP_WERROR=ON
cmake --build "$build"
(cd "$build" && ctest --output-on-failure -j "${VPNCHECKUP_TEST_JOBS:-12}" --timeout 600) || failed+=("test suite")
"$root/tools/dev/format-check.sh" || failed+=("format check")
# Every fuzz target over its committed seeds, once each (no fuzzing).
"$root/tools/dev/fuzz.sh" --seeds || failed+=("fuzz seeds")
# The same suite again under AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer.
"$root/tools/dev/test-sanitize.sh" || failed+=("sanitizer suite")
# The Windows build under Wine too, where Qt for Windows is already built
# for the Qt that is installed (building it takes about 35 minutes:
# tools/windows/test.sh does that once).
qt_stamp="${VPNCHECKUP_QT_MINGW:-/opt/vpncheckup-qt-mingw}/.vpncheckup-qt-source"
if [[ -f $qt_stamp && $(cat "$qt_stamp") == "qt6-base $(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null)" ]]; then
  "$root/tools/windows/test.sh" || failed+=("Windows build under Wine")
else
  echo "Windows build not tested: no Qt for Windows of this Qt version (tools/windows/test.sh builds it)"
fi
if ((${#failed[@]})); then
  printf 'failed: %s\n' "${failed[@]}"
  exit 1
fi
echo "all steps passed"
