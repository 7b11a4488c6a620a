#!/usr/bin/env bash
# The Windows build under Wine: builds everything (build.sh: Qt for Windows
# once, the programs, the tests, the zip), then in a fresh WINEPREFIX
#  1. runs the Windows test programs with CTest (each through wine-test.sh),
#  2. unpacks the zip where nothing but its own plugins can be found and
#     starts the window and the command line from there (zip-test.sh),
#  3. runs the packed vpncheckup-cli.exe against peers on loopback: the
#     standard checkup against Debian's openvpn (TCP 80, 443, 1194 of
#     127.0.79.2), the full port checkup against the check server
#     (127.0.79.1), the NTP query against chronyd on 127.0.0.1; every line
#     must pass, the ping through IcmpSendEcho included; then the gateway's
#     TLS step against another openvpn over TCP 1194, its certificate
#     checked against the profile's CA;
#  4. starts the check server for Windows and asks its TCP echo.
#
#   tools/windows/test.sh                as root on Debian 12
#
# Every peer it starts is stopped by its PID; nothing leaves loopback.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${VPNCHECKUP_WINDOWS_BUILD:-$root/build-windows}
export VPNCHECKUP_WINDOWS_BUILD=$build

source "$here/common.sh"
ensure_packages wine64 fonts-dejavu-core openvpn openssl chrony iproute2

bash "$here/build.sh"

work=$(mktemp -d /var/tmp/vpncheckup-wine.XXXXXX)
pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  WINEPREFIX=$work/prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap stop_all EXIT

# A fresh prefix per run. Wine hands no QT_* variable of the Linux side to
# Windows programs, so the tests' offscreen platform is set in the prefix's
# own environment (the window program is given -platform windows).
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
start=$(date +%s)
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
/usr/lib/wine/wine64 reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d offscreen /f >/dev/null 2>&1
# Qt for Windows ships no fonts and the offscreen platform finds none of
# Wine's: without a font directory every caption is measured with no
# font at all.
/usr/lib/wine/wine64 reg add 'HKCU\Environment' /v QT_QPA_FONTDIR /d 'Z:\usr\share\fonts\truetype\dejavu' /f >/dev/null 2>&1
/usr/lib/wine/wineserver -w
# One program before the parallel ones: the first Windows program of a
# fresh prefix has been seen to linger long after its last case when
# several start at once.
timeout 300 "$here/wine-test.sh" "$build/tests/tst_portnumber.exe" >/dev/null 2>&1 </dev/null || true
echo "Wine prefix made in $(($(date +%s) - start)) s"

failed=()
start=$(date +%s)
# A program that outlives its limit under Wine runs once more before it
# counts as failed; its cases decide, not Wine's exit.
(cd "$build" && ctest --output-on-failure -j 4 --timeout 300 --repeat after-timeout:2) ||
  failed+=("Windows test programs")
echo "Windows test programs ran in $(($(date +%s) - start)) s"

# --- the unpacked zip on its own --------------------------------------------
package=$(ls -d "$build"/package/vpncheckup-*-windows-x86_64)
start=$(date +%s)
bash "$here/zip-test.sh" "$build/$(basename "$package").zip" "$build/tests/tst_packedstartup.exe" \
  || failed+=("the unpacked zip's start-up (zip-test.sh)")
echo "The unpacked zip tested in $(($(date +%s) - start)) s"

# --- vpncheckup-cli.exe against peers on loopback ---------------------------
cli=$package/vpncheckup-cli.exe
winpath() { echo "Z:${1//\//\\}"; }
started() { # pid, log, text to wait for
  for _ in $(seq 100); do
    grep -q "$3" "$2" 2>/dev/null && return 0
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  echo "test.sh: a peer did not start:" >&2
  cat "$2" >&2
  return 1
}

check=127.0.79.1
vpn=127.0.79.2
peers=$work/peers
mkdir -p "$peers"

# The check server comes from a Linux build of the same sources.
linux=$build/linux-peers
[[ -f $linux/build.ninja ]] || cmake -S "$root" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVPNCHECKUP_TESTS=OFF >/dev/null
cmake --build "$linux" --target vpncheckup-checkserver >/dev/null
"$linux/tools/checkserver/vpncheckup-checkserver" --bind "$check" 2>"$peers/checkserver.log" &
linux_server=$!
pids+=($linux_server)
started $linux_server "$peers/checkserver.log" " started: "

# openvpn answers the client's hard reset over TCP on the three ports.
(cd "$peers" &&
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.crt \
    -days 2 -subj /CN=ca 2>/dev/null &&
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr \
    -subj /CN=server 2>/dev/null &&
  openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 2>/dev/null)
for port in 80 443 1194; do
  openvpn --dev null --proto tcp-server --local "$vpn" --port "$port" --tls-server --ca ca.crt --cert server.crt \
    --key server.key --dh none --verb 3 --cd "$peers" >"$peers/openvpn-$port.log" 2>&1 &
  pids+=($!)
  started $! "$peers/openvpn-$port.log" "Listening for incoming TCP connection"
done

# chronyd serves this machine's clock on 127.0.0.1 (-x: never sets it).
cat >"$peers/chrony.conf" <<CONF
port 123
bindaddress 127.0.0.1
local stratum 8
allow 127.0.0.0/8
cmdport 0
pidfile $peers/chronyd.pid
driftfile $peers/chrony.drift
CONF
if ss -Hlnu | awk '{print $5}' | grep -Eq '^(127\.0\.0\.1|0\.0\.0\.0|\*):123$'; then
  echo "test.sh: port 123 on 127.0.0.1 is taken; the NTP line is checked against what answers there"
else
  chronyd -f "$peers/chrony.conf" -d -x -u root >"$peers/chronyd.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do
    ss -Hlnu | awk '{print $5}' | grep -q '^127\.0\.0\.1:123$' && break
    sleep 0.1
  done
fi

cat >"$peers/vpncheckup.INI" <<INI
[GENERAL]
vservername_ip=$check
vservername=$check
vovpnserverip=$vpn
vovpnservername=$vpn
ApplicationName=Velorna
INI

run_checkup() { # name, arguments...
  local name=$1 status
  shift
  echo "== vpncheckup-cli.exe $*"
  set +e
  /usr/lib/wine/wine64 "$cli" --ntp-host 127.0.0.1 --ini "$(winpath "$peers/vpncheckup.INI")" \
    --report "$(winpath "$peers/$name.rtf")" "$@" >"$peers/$name.txt" 2>"$peers/$name.err"
  status=$?
  set -e
  cat "$peers/$name.txt"
  if ((status != 0)) || grep -q '^\[FAIL\]' "$peers/$name.txt" || ! grep -q '^\[PASS\] Server is reachable' "$peers/$name.txt" \
    || ! grep -q '^\[PASS\] NTP port 123' "$peers/$name.txt" || [[ ! -s $peers/$name.rtf ]]; then
    cat "$peers/$name.err" >&2
    failed+=("vpncheckup-cli.exe $name checkup (exit $status)")
  fi
}
run_checkup standard
run_checkup full --all-ports

# The gateway's TLS step over TCP 1194: the control channel as far as
# openvpn's certificate, which the profile's CA must accept. The gateway is
# an openvpn of its own: one that serves a single client at a time is still
# busy with the checkup's own request on 1194 when the gateway's comes.
# (The gateway's IKEv2 lines fail here: nothing speaks IKE on loopback.)
gateway=127.0.79.4
openvpn --dev null --proto tcp-server --local "$gateway" --port 1194 --tls-server --ca ca.crt --cert server.crt \
  --key server.key --dh none --verb 3 --cd "$peers" >"$peers/openvpn-gateway.log" 2>&1 &
pids+=($!)
started $! "$peers/openvpn-gateway.log" "Listening for incoming TCP connection"
{
  printf 'client\nproto tcp-client\nremote %s 1194\n<ca>\n' "$gateway"
  cat "$peers/ca.crt"
  printf '</ca>\n'
} >"$peers/gateway.ovpn"
echo "== vpncheckup-cli.exe --gateway --ovpn gateway.ovpn"
/usr/lib/wine/wine64 "$cli" --ntp-host 127.0.0.1 --ini "$(winpath "$peers/vpncheckup.INI")" --gateway \
  --ovpn "$(winpath "$peers/gateway.ovpn")" >"$peers/gateway.txt" 2>"$peers/gateway.err" || true
cat "$peers/gateway.txt"
if ! grep -q "^\[PASS\] OpenVPN TLS with $gateway TCP 1194: certificate CN=server, valid until .* (issuer CN=ca)" \
  "$peers/gateway.txt"; then
  cat "$peers/gateway.err" >&2
  failed+=("vpncheckup-cli.exe gateway TLS step")
fi

# The check server for Windows under Wine: the TCP echo on its three ports.
# (Its UDP answers cannot be checked here: Wine binds a UDP socket meant for
# one address to the wildcard address of that interface, so an answer leaves
# from another address than the one asked.)
# Wine's wildcard UDP binds would collide with the Linux server's ports.
server_exe=127.0.79.3
kill -TERM "$linux_server"
wait "$linux_server" 2>/dev/null || true
# (Not packed: wine-test.sh finds its DLLs where the build found them.)
"$here/wine-test.sh" "$build/tools/checkserver/vpncheckup-checkserver.exe" --bind "$server_exe" \
  2>"$peers/checkserver-exe.log" &
pids+=($!)
# Wine hands a Windows program's standard error over only when it ends, so
# the listening sockets say when it is ready: usually within 5 s, but a
# loaded machine was seen to take over 30 s.
for _ in $(seq 900); do
  ss -Hltn | awk '{print $4}' | grep -q "^$server_exe:1194\$" && break
  sleep 0.1
done
if ss -Hltn | awk '{print $4}' | grep -q "^$server_exe:1194\$"; then
  for port in 80 443 1194; do
    answer=
    if exec 3<>"/dev/tcp/$server_exe/$port"; then
      printf 'PING?\r\n' >&3
      read -r -t 4 answer <&3 || true
      exec 3<&-
    fi
    if [[ $answer == $'PONG!\r' ]]; then
      echo "[PASS] vpncheckup-checkserver.exe answered on TCP $server_exe:$port"
    else
      echo "[FAIL] vpncheckup-checkserver.exe did not answer on TCP $server_exe:$port"
      failed+=("vpncheckup-checkserver.exe TCP $port")
    fi
  done
else
  failed+=("vpncheckup-checkserver.exe did not start")
fi

if ((${#failed[@]})); then
  printf 'failed: %s\n' "${failed[@]}"
  exit 1
fi
echo "Windows build: all tests passed under Wine"
