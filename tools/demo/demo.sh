#!/bin/bash
# One-command tour for newcomers: builds the command-line checkup and the
# check server if needed, starts the check server on a loopback address,
# points an INI at it and runs the full port checkup. Nothing leaves this
# machine: every packet goes to 127.0.0.2 (ports 80, 443, 1194, 500, 4500)
# or to 127.0.0.1 for the NTP query.
#
#   sudo tools/demo/demo.sh            # build dir: build-demo beside the sources
#   sudo BUILD_DIR=/path tools/demo/demo.sh
#
# Needs root: the probes use the fixed ports of a real VPN, all below 1024
# except 1194 and 4500, and the ping uses a raw socket.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build-demo}"
address="${DEMO_ADDRESS:-127.0.0.2}"

if [[ $EUID -ne 0 ]]; then
  echo "demo: run as root (ports below 1024 and the ping need it): sudo $0" >&2
  exit 1
fi
case "$address" in
  127.*) ;;
  *) echo "demo: DEMO_ADDRESS must be a loopback address (127.x.y.z)" >&2; exit 1 ;;
esac

cli="$build/tools/cli/vpncheckup-cli"
server="$build/tools/checkserver/vpncheckup-checkserver"
if [[ ! -x "$cli" || ! -x "$server" ]]; then
  echo "demo: building vpncheckup-cli and vpncheckup-checkserver in $build ..."
  [[ -f "$build/build.ninja" ]] ||
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVPNCHECKUP_TESTS=OFF >/dev/null
  ninja -C "$build" vpncheckup-cli vpncheckup-checkserver
fi

# The ports must be free on that address (a server on 0.0.0.0 holds them too).
busy=$(ss -Hlntu 2>/dev/null | awk -v a="$address" '
  { split($5, p, ":"); port = p[length(p)]; host = substr($5, 1, length($5) - length(port) - 1)
    if ((host == a || host == "0.0.0.0" || host == "*" || host == "[::]") &&
        ((($1 == "udp") && (port == 80 || port == 1194 || port == 500 || port == 4500)) ||
         (($1 == "tcp") && (port == 80 || port == 443 || port == 1194)))) print $1 "/" port }' | sort -u | tr '\n' ' ')
if [[ -n "$busy" ]]; then
  echo "demo: these ports are in use on $address: $busy- stop that service or set DEMO_ADDRESS=127.0.0.3" >&2
  exit 1
fi

work="$(mktemp -d /tmp/vpncheckup-demo.XXXXXX)"
server_pid=""
ntp_pid=""
stop_pid() {
  local pid="$1"
  [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid"
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  stop_pid "$ntp_pid"
  stop_pid "$server_pid"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$server" --bind "$address" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 50); do
  grep -q " started: " "$work/server.log" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
  sleep 0.1
done
grep -q " started: " "$work/server.log" || { echo "demo: the check server did not start" >&2; exit 1; }

# With chrony installed, an NTP server on 127.0.0.1 serving this machine's
# own clock (-x: it never sets the clock) turns the NTP line green as well.
ntp_note="The NTP line fails unless an NTP server answers on 127.0.0.1."
chronyd_bin="$(command -v chronyd || true)"
if [[ -n "$chronyd_bin" ]] && ! ss -Hlnu 2>/dev/null | awk '{print $5}' | grep -Eq '^(127\.0\.0\.1|0\.0\.0\.0|\*|\[::\]):123$'; then
  cat >"$work/chrony.conf" <<CONF
port 123
bindaddress 127.0.0.1
local stratum 8
allow 127.0.0.0/8
cmdport 0
pidfile $work/chronyd.pid
driftfile $work/chrony.drift
CONF
  "$chronyd_bin" -f "$work/chrony.conf" -d -x -u root >"$work/chronyd.log" 2>&1 &
  ntp_pid=$!
  for _ in $(seq 50); do
    ss -Hlnu 2>/dev/null | awk '{print $5}' | grep -q '^127\.0\.0\.1:123$' && break
    kill -0 "$ntp_pid" 2>/dev/null || break
    sleep 0.1
  done
  ntp_note="chronyd (pid $ntp_pid) answered the NTP query on 127.0.0.1."
fi

cat >"$work/demo.INI" <<INI
[GENERAL]
; the demo's check server on loopback
vservername_ip=$address
vservername=localhost
vovpnserverip=$address
vovpnservername=$address
ApplicationName=Velorna
INI

echo "== check server (pid $server_pid) on $address; INI:"
sed -e 's/^/   /' "$work/demo.INI"
echo "== vpncheckup-cli --all-ports --ntp-host 127.0.0.1 --ini $work/demo.INI"
echo
set +e
"$cli" --all-ports --ntp-host 127.0.0.1 --ini "$work/demo.INI" --report "$work/report.rtf"
status=$?
set -e
echo
echo "== exit status $status (0: every verdict passed)."
echo "   $ntp_note The NTP line never counts for the verdicts."
echo "== the same as JSON: add --json; the report was saved as RTF ($(wc -c <"$work/report.rtf") bytes)."
echo "== check server log:"
sed -e 's/^/   /' "$work/server.log"
exit "$status"
