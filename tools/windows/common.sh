# Shared by the Windows scripts: packages, Debian source packages, the GCC runtime.

# Installs the Debian packages of "$@" that are missing.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# apt fetches sources only with a deb-src entry: one is added for Debian
# 12's suites (and the security suite) when apt knows no source of $1.
ensure_deb_src() {
  if [[ -z $(apt-cache showsrc "$1" 2>/dev/null) ]]; then
    cat >/etc/apt/sources.list.d/vpncheckup-src.sources <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
  fi
}

# The versions of source package $1 that apt lists, newest first.
source_versions() {
  ensure_deb_src "$1"
  apt-cache showsrc "$1" | awk '/^Version:/ {print $2}' | sort -rV
}

# Unpacks source package $1 at version $2 into the current folder and
# prints the folder's path.
fetch_source() {
  local name=$1 version=$2 dir
  ensure_deb_src "$name"
  apt-get source -qq "$name=$version" 2>&1 | grep -v 'unsandboxed as root' >&2 || true
  dir=$(find "$PWD" -maxdepth 1 -type d -name "$name-*" | head -n 1)
  [[ -d $dir ]] || { echo "no $name source unpacked" >&2; return 1; }
  echo "$dir"
}

# Where the GCC runtime DLLs the programs import (libstdc++-6,
# libgcc_s_seh-1) are.
gcc_runtime_dir() {
  dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)"
}
