#!/bin/bash
# Installs what is missing, builds everything with warnings as errors and
# runs the whole test suite, then again in a sanitizer build. Many tests wait on real time-outs, so CTest runs
# them in parallel well beyond the number of cores.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
"$root/tools/dev/install-deps.sh"
build="$root/build-test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVPNCHECKUP_WERROR=ON
cmake --build "$build"
(cd "$build" && ctest --output-on-failure -j "${VPNCHECKUP_TEST_JOBS:-12}" --timeout 600)
# The same suite again under AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer.
"$root/tools/dev/test-sanitize.sh"
