#!/usr/bin/env bash
# Installs what the build, the client, the tests and the measuring scripts need (xdotool
# types into the window for scripts/window_bench.py and flood_check.py). Quick when all is present.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build ccache pkg-config git openssl diffutils
  libsdl2-dev libopengl-dev libgl-dev libegl-dev libgl1-mesa-dri xvfb xauth xdotool
  libcurl4-openssl-dev libssl-dev libboost1.81-dev nlohmann-json3-dev libfmt-dev libsimdjson-dev
  libfreetype-dev libharfbuzz-dev libfontconfig-dev libutf8proc-dev libmd4c-dev libonig-dev libpugixml-dev
  libstb-dev libpng-dev libjpeg-dev libwebp-dev librsvg2-dev libarchive-dev libre2-dev libglib2.0-dev libdbus-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev dbus-daemon
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  fonts-hack fonts-symbola fonts-wqy-microhei python3-fonttools
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

# Node may come from another source that bundles npm; only ask Debian when it is absent.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  # Another apt (a second setup, or the machine's own updates at boot) may hold the
  # package locks: wait for them rather than fail.
  lock_wait=(-o DPkg::Lock::Timeout=600)
  "${sudo_cmd[@]}" apt-get "${lock_wait[@]}" update -qq
  "${sudo_cmd[@]}" apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

server="$here/tests/server"
if [[ -f "$server/package-lock.json" ]]; then
  stamp="$server/node_modules/.corvane-lock"
  if [[ ! -f "$stamp" ]] || ! cmp -s "$server/package-lock.json" "$stamp"; then
    (cd "$server" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$server/package-lock.json" "$stamp"
  fi
fi
