#!/bin/bash
# Start-up cost of the command line, as whole processes: `vpncheckup-cli
# --version` against a Qt Core program that only starts and prints
# (bench_core_baseline), and a monitoring-plugin run of the full checkup on
# an open network on loopback (the check server on 127.0.0.1; ping and NTP
# answer at once there). Run as root (the check server binds ports below
# 1024), on an otherwise idle machine, after a release build:
#
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-bench --target vpncheckup-cli vpncheckup-checkserver bench_core_baseline
#   tools/dev/bench-startup.sh build-bench [RUNS]
#
# Prints the median, minimum and maximum wall time of RUNS runs (default 21)
# of each, and the libraries each program loads.
set -euo pipefail
build="${1:?build directory}"
runs="${2:-21}"
cli="$build/tools/cli/vpncheckup-cli"
base="$build/tests/bench_core_baseline"
server="$build/tools/checkserver/vpncheckup-checkserver"
work="$(mktemp -d)"
cleanup() {
  [[ -n ${server_pid:-} ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Wall milliseconds of each run of a command, one a line.
times() {
  local i start end
  for ((i = 0; i < runs; ++i)); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
  done
}
report() {
  local name="$1"
  shift
  "$@" >/dev/null 2>&1 || true # warm the caches
  sort -n <(times "$@") | awk -v name="$name" '{ v[NR] = $1 } END {
    printf "%-34s median %7.1f ms   min %7.1f   max %7.1f   (%d runs)\n",
      name, v[int((NR + 1) / 2)] / 1000, v[1] / 1000, v[NR] / 1000, NR }'
}

printf '[GENERAL]\nvservername_ip=127.0.0.1\nvservername=127.0.0.1\nvovpnserverip=127.0.0.1\nvovpnservername=127.0.0.1\n' \
  >"$work/bench.INI"
"$server" --bind 127.0.0.1 >"$work/server.log" 2>&1 &
server_pid=$!
sleep 1

report "bench_core_baseline" "$base"
report "vpncheckup-cli --version" "$cli" --version
report "plugin, full checkup, open, fast" "$cli" --ini "$work/bench.INI" --ntp-host 127.0.0.1 --all-ports --fast \
  --format nagios -t 10
echo "libraries: bench_core_baseline $(ldd "$base" | wc -l), vpncheckup-cli $(ldd "$cli" | wc -l)"
if ldd "$cli" | grep -Eq 'Qt6(Qml|Gui)'; then
  echo "vpncheckup-cli loads Qt Qml or Qt Gui:"
  ldd "$cli" | grep -E 'Qt6(Qml|Gui)'
fi
