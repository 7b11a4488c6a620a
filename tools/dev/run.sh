#!/bin/bash
# Installs what is missing, builds vpncheckup and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
"$root/tools/dev/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVPNCHECKUP_TESTS=OFF
cmake --build "$root/build" --target vpncheckup
exec "$root/build/vpncheckup"
