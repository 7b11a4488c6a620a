#!/bin/bash
# Takes the screenshots in docs/screenshots/ from the real window under a
# real X server (Xvfb): a test network in two namespaces, the project's
# check server on the far side, a firewall there that drops UDP 4500, and
# vpncheckup started in the near one and driven with xdotool.
#
#   sudo tools/dev/screenshots.sh [BUILD_DIR] [OUT_DIR]
#
# BUILD_DIR is a build tree with vpncheckup and the check server (default:
# build);
# OUT_DIR receives the PNGs (default: docs/screenshots). SHOTS="details rules"
# takes only the named shots (details, rules, report). Look at each picture
# before committing it: the script drives the window by position and key. Needs root (network
# namespaces, ports below 1024) and the packages of
# tools/dev/packages.d/screenshots.txt. Only 198.18.0.0/15 is used; every
# process is stopped by its pid and the namespaces are deleted at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="$(mkdir -p "${2:-$root/docs/screenshots}" && cd "${2:-$root/docs/screenshots}" && pwd)"
shots="${SHOTS:-details rules report}"

for tool in Xvfb xdotool import ip nft; do
    command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (tools/dev/packages.d/screenshots.txt)" >&2; exit 2; }
done
checkserver="$build/tools/checkserver/vpncheckup-checkserver"
for program in "$build/vpncheckup" "$checkserver"; do
    [ -x "$program" ] || { echo "screenshots: $program is not built" >&2; exit 2; }
done
[ "$(id -u)" = 0 ] || { echo "screenshots: needs root (network namespaces)" >&2; exit 2; }

client="vcshot-$$-cli"
server="vcshot-$$-srv"
work="$(mktemp -d)"
display=":$((90 + $$ % 9))"
pids=()

cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    ip netns delete "$client" 2>/dev/null || true
    ip netns delete "$server" 2>/dev/null || true
    rm -rf "$work" "/etc/netns/$client"
}
trap cleanup EXIT

# The test network: client 198.18.50.1, check server 198.18.50.2, the VPN
# server's address 198.18.50.5 on the same side (nothing listens there: the
# full checkup does not probe it, its rules show what the check server saw).
ip netns add "$client"
ip netns add "$server"
ip -n "$client" link set lo up
ip -n "$server" link set lo up
ip link add "vcs$$a" netns "$client" type veth peer name "vcs$$b" netns "$server"
ip -n "$client" addr add 198.18.50.1/24 dev "vcs$$a"
ip -n "$server" addr add 198.18.50.2/24 dev "vcs$$b"
ip -n "$server" addr add 198.18.50.3/24 dev "vcs$$b"
ip -n "$server" addr add 198.18.50.5/24 dev "vcs$$b"
ip -n "$client" link set "vcs$$a" up
ip -n "$server" link set "vcs$$b" up
mkdir -p "/etc/netns/$client"
printf '127.0.0.1 localhost\n198.18.50.2 check.example.net\n198.18.50.5 vpn.example.net\n198.18.50.3 ntp.example.net\n' \
    >"/etc/netns/$client/hosts"
printf 'nameserver 127.0.0.1\n' >"/etc/netns/$client/resolv.conf"

# A network firewall in front of the check server: UDP 4500 vanishes.
ip netns exec "$server" nft -f - <<'EOF'
table inet shot {
    chain in {
        type filter hook input priority 0;
        udp dport 4500 drop
    }
}
EOF
ip netns exec "$server" "$checkserver" --bind 198.18.50.2 >"$work/checkserver.log" 2>&1 &
pids+=($!)

# The window reads the INI beside its executable: a copy of the program
# with its own settings (the build tree's libraries are found by RUNPATH).
cp "$build/vpncheckup" "$work/vpncheckup"
cat >"$work/vpncheckup.INI" <<'EOF'
[GENERAL]
vservername_ip=198.18.50.2
vservername=check.example.net
vovpnserverip=198.18.50.5
vovpnservername=vpn.example.net
ApplicationName=Velorna
vntphost=ntp.example.net
EOF

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.1
done
export DISPLAY="$display"

# The X socket is a file, so the window in the client namespace reaches it.
ip netns exec "$client" env DISPLAY="$display" QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 \
    "$work/vpncheckup" >"$work/window.log" 2>&1 &
pids+=($!)

window=""
for _ in $(seq 100); do
    window="$(xdotool search --name '^vpncheckup V' 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "screenshots: the window did not appear" >&2; cat "$work/window.log" >&2; exit 1; }
xdotool windowmove --sync "$window" 0 0
sleep 1
# A warning box at start (settings) would stand in front: close it.
if xdotool search --name '^vpncheckup$' >/dev/null 2>&1; then
    xdotool key --clearmodifiers Return
fi

# Positions inside the window come from the form (app/TForm_Main.ui); the
# menu bar's height is the client area's offset.
menuHeight=24
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.3; }
menuItem() { # menu index (0 Program, 1 Settings), item index from 0
    xdotool windowactivate --sync "$window" 2>/dev/null || true
    click $((30 + 62 * $1)) 10
    sleep 0.5
    # The open menu has no item selected: the first Down selects item 0.
    for _ in $(seq 0 "$2"); do xdotool key Down; done
    xdotool key Return
    sleep 0.5
}
shoot() { # window id, file name
    import -window "$1" "$out/$2"
    echo "screenshots: $out/$2"
}

# The full port checkup, one probe after another.
menuItem 1 0 # Settings → Check all ports
click 80 $((menuHeight + 33)) # Start Checkup
# Until "Start Checkup" is enabled again: the cancel button's state is not
# visible to xdotool, so wait for the run's longest bound (UDP 4500 waits
# 4 s; the rest answers at once).
sleep 15

if [[ " $shots " == *" details "* ]]; then
    # Select the failed UDP 4500 line: the first line of the list, then down
    # to it (lookup, ping started, ping, UDP 80, 1194, 500, 4500).
    click 150 $((menuHeight + 60 + 20))
    for _ in 1 2 3 4 5 6; do xdotool key Down; done
    sleep 0.5
    shoot "$window" details-pane-advice.png
fi
if [[ " $shots " == *" rules "* ]]; then
    menuItem 0 0 # Program → Firewall rules…
    sleep 1
    rules="$(xdotool search --name 'Firewall rules' | head -n 1 || true)"
    if [ -n "$rules" ]; then
        shoot "$rules" firewall-rules.png
        # Without a window manager the keyboard follows the pointer.
        xdotool mousemove --window "$rules" 40 40
        xdotool key Escape
    fi
    sleep 0.5
fi
if [[ " $shots " == *" report "* ]]; then
    # The report window offers its reasons and rules itself, on at start.
    click 388 $((menuHeight + 33)) # Report
    sleep 1.5
    report="$(xdotool search --name 'Report' | grep -v "^$window\$" | head -n 1 || true)"
    if [ -n "$report" ]; then
        shoot "$report" report-summary.png
        # The end of the same report: the last lines' advice and the rules'
        # table.
        xdotool mousemove --window "$report" 200 200 click 1
        xdotool key ctrl+End
        sleep 0.5
        shoot "$report" report-rules-table.png
    fi
fi
