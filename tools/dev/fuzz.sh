#!/bin/bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for the
# given number of seconds (default 60), two at a time. Each target starts
# from its committed seed corpus (tests/fuzz/corpus/<target>/) and grows a
# working corpus in build-fuzz/corpus/<target>/; a crash, a leak or a broken
# check leaves its input in build-fuzz/findings/<target>/ and fails the run.
#
#   tools/dev/fuzz.sh 600                 every target for 10 minutes
#   tools/dev/fuzz.sh 60 ntlm sntp        only these targets
#   tools/dev/fuzz.sh --seeds             each seed of every target once, no
#                                         fuzzing (the test command does this)
#
# VPNCHECKUP_FUZZ_JOBS: targets run at once (default 2).
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-fuzz"
seeds_only=0
if [[ "${1:-}" == --seeds ]]; then
  seeds_only=1
  shift
  seconds=0
else
  seconds="${1:-60}"
  shift || true
fi
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=(httpresponse digest ntlm sntp linesplitter inifile rtfwriter answerkind ovpnprofile statickey openvpnanswer ovpncontrol
    ikeanswer proxyconfig sizedecho pacframe)
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVPNCHECKUP_FUZZ=ON >/dev/null || exit 1
ninja -C "$build" -j 2 $(printf 'fuzz_%s ' "${targets[@]}") || exit 1

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:print_stacktrace=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export QT_QPA_PLATFORM=offscreen

if ((seeds_only)); then
  # Files given one by one: libFuzzer runs each input once and stops, and
  # writes nothing into the committed corpus. A seed that crashes, leaks or
  # breaks a check fails the run; every target still runs.
  status=0
  start=$(date +%s%N)
  for name in "${targets[@]}"; do
    seeds=("$root/tests/fuzz/corpus/$name"/*)
    mkdir -p "$build/findings/$name"
    if "$build/tests/fuzz_$name" -timeout=5 -rss_limit_mb=2048 -artifact_prefix="$build/findings/$name/" \
      "${seeds[@]}" >"$build/fuzz_$name.seeds.log" 2>&1; then
      printf '%-13s %2d seeds ok\n' "$name" "${#seeds[@]}"
    else
      printf '%-13s %2d seeds FAILED: see %s\n' "$name" "${#seeds[@]}" "$build/fuzz_$name.seeds.log"
      status=1
    fi
  done
  echo "fuzz seeds: $(( ($(date +%s%N) - start) / 1000000 )) ms for ${#targets[@]} targets"
  exit $status
fi

run_one() {
  local name=$1
  local work="$build/corpus/$name" findings="$build/findings/$name"
  mkdir -p "$work" "$findings"
  # -timeout: one input that takes a second is a hang for a parser of a
  # few kilobytes. -rss_limit_mb: a parser with caps never needs 2 GB.
  "$build/tests/fuzz_$name" "$work" "$root/tests/fuzz/corpus/$name" \
    -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=16384 \
    -print_final_stats=1 -artifact_prefix="$findings/" \
    >"$build/fuzz_$name.log" 2>&1
  local rc=$?
  local last
  last=$(grep -E '^#[0-9]+' "$build/fuzz_$name.log" | tail -1)
  local execs=$(grep -E '^stat::number_of_executed_units' "$build/fuzz_$name.log" | awk '{print $2}')
  local rate=$(grep -E '^stat::average_exec_per_sec' "$build/fuzz_$name.log" | awk '{print $2}')
  printf '%-13s exit %d  execs %s  exec/s %s  %s\n' "$name" "$rc" "${execs:-?}" "${rate:-?}" \
    "$(sed -E 's/.*(cov: [0-9]+ ft: [0-9]+).*/\1/' <<<"$last")"
  echo "$rc" >"$build/fuzz_$name.rc"
}

jobs_max="${VPNCHECKUP_FUZZ_JOBS:-2}"
for name in "${targets[@]}"; do
  rm -f "$build/fuzz_$name.rc"
  while [[ $(jobs -rp | wc -l) -ge $jobs_max ]]; do
    wait -n
  done
  run_one "$name" &
done
wait
status=0
for name in "${targets[@]}"; do
  [[ "$(cat "$build/fuzz_$name.rc" 2>/dev/null)" == 0 ]] || status=1
done
if [[ $status -ne 0 ]]; then
  echo "fuzzing found something: see $build/findings/ and $build/fuzz_<target>.log"
fi
exit $status
