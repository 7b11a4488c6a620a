#!/bin/bash
# Builds the whole tree with AddressSanitizer and UndefinedBehaviorSanitizer
# (GCC) in build-asan and runs the complete test suite under them. Any
# out-of-bounds access, use after free, undefined behaviour or leak ends the
# test that hit it with a report and a stack trace.
#
#   tools/dev/test-sanitize.sh            configure, build, run everything
#   tools/dev/test-sanitize.sh -R regex   run only the matching tests
#
# Environment: VPNCHECKUP_TEST_JOBS (default 12; most tests wait on real
# time-outs, so CTest runs them well beyond the number of cores),
# VPNCHECKUP_BUILD_JOBS (passed to ninja; default: ninja's own choice).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-asan"
supp="$root/tests/sanitizer/lsan.supp"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVPNCHECKUP_SANITIZE=ON
# -k 0: a target that does not link must not hide what every other test
# says; its test shows as not run and the script still fails.
build_status=0
cmake --build "$build" -- -k 0 ${VPNCHECKUP_BUILD_JOBS:+-j "$VPNCHECKUP_BUILD_JOBS"} || build_status=$?

# halt_on_error: the first fault ends the program, so a failed test is never
# the echo of an earlier corruption. detect_leaks: LeakSanitizer runs at
# exit; the suppressions name only leaks owned by Qt or system libraries.
# Test programs that run other copies of themselves or our executables pass
# the environment on, so children are checked with the same rules.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:print_stacktrace=1:detect_odr_violation=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:report_error_type=1"
export LSAN_OPTIONS="suppressions=$supp:print_suppressions=0:report_objects=0"

cd "$build"
start=$(date +%s)
status=0
ctest --output-on-failure -j "${VPNCHECKUP_TEST_JOBS:-12}" --timeout 900 "$@" || status=$?
echo "sanitizer suite: $(( $(date +%s) - start )) s, ctest exit status $status, build exit status $build_status"
[[ $build_status -eq 0 ]] || exit "$build_status"
exit "$status"
