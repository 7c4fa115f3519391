#!/usr/bin/env bash
# Sets up, builds and starts the client.
#   --demo  first starts the loopback test server with a demo account and a few
#           chats (a developer convenience: no Open WebUI server needed) and
#           prints its address and the credentials to sign in with, and a scratch
#           folder for code mode, where the demo's agent changes and runs hello.py.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$here/build}"

demo=0
args=()
for a in "$@"; do
  if [[ "$a" == "--demo" ]]; then demo=1; else args+=("$a"); fi
done

bash "$here/scripts/setup.sh"
# Optimised, with line tables only (enough for a backtrace in a bug report). The test
# command builds its own folder (build-test/) at -Og.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG -pipe" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG -pipe" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target corvane

if [[ $demo -eq 0 ]]; then
  exec "$build/src/corvane" "${args[@]+"${args[@]}"}"
fi

# The server lives while its standard input stays open: feed it from a pipe
# that this script holds until the client ends.
work="$(mktemp -d)"
trap 'exec 3>&- 2>/dev/null || true; rm -rf "$work"' EXIT
mkfifo "$work/stdin"
# The demo server keeps its port between runs, so the session the client stored
# for it is restored next time.
state="${XDG_STATE_HOME:-$HOME/.local/state}/corvane"
mkdir -p "$state"
wanted_port="$(cat "$state/demo-port" 2>/dev/null || true)"
[[ "$wanted_port" =~ ^[0-9]+$ ]] || wanted_port=0
CORVANE_TEST_SERVER_PORT="$wanted_port" CORVANE_TEST_SERVER_LIFETIME_MS=$((24 * 3600 * 1000)) \
  node "$here/tests/server/server.js" <"$work/stdin" >"$work/out" 2>"$work/err" &
exec 3>"$work/stdin"
port=""
for _ in $(seq 1 100); do
  port="$(sed -n 's/^PORT //p' "$work/out" 2>/dev/null || true)"
  [[ -n "$port" ]] && break
  sleep 0.1
done
[[ -n "$port" ]] || { echo "demo: the test server did not start" >&2; cat "$work/err" >&2; exit 1; }
url="http://127.0.0.1:$port"
echo "$port" >"$state/demo-port"
# A token the client stored for this server last time is valid again.
config="${CORVANE_CONFIG:-${XDG_CONFIG_HOME:-$HOME/.config}/corvane/config.json}"
token="$(URL="$url" node -e '
  try {
    const c = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    if (c.server_url === process.env.URL && typeof c.token === "string" && /^[A-Za-z0-9._~+\/=-]+$/.test(c.token)) process.stdout.write(c.token);
  } catch (e) {}' "$config")"
DEMO_TOKEN="$token" node "$here/tests/server/demo.js" "$url"
# Code mode's scratch folder: the script the demo's agent works on, as new each run.
scratch="$state/demo-project"
mkdir -p "$scratch"
cat >"$scratch/hello.py" <<'EOF'
# A small script for the demo's coding agent to work on.
import sys


def greet(name):
    print("Hello, world!")


greet(sys.argv[1] if len(sys.argv) > 1 else "world")
EOF
# Listed among code mode's folders, so that it is one click away.
SCRATCH="$scratch" node -e '
  const fs = require("fs"), path = require("path");
  const file = process.argv[1];
  let c = {};
  try { c = JSON.parse(fs.readFileSync(file, "utf8")); } catch (e) { if (e.code !== "ENOENT") process.exit(0); }
  if (typeof c !== "object" || c === null || Array.isArray(c)) process.exit(0);
  const folders = Array.isArray(c.code_folders) ? c.code_folders : [];
  if (folders.includes(process.env.SCRATCH)) process.exit(0);
  c.code_folders = [process.env.SCRATCH, ...folders];
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  const part = file + ".demo-part";
  fs.writeFileSync(part, JSON.stringify(c, null, 2), { mode: 0o600 });
  fs.renameSync(part, file);' "$config"
echo "Demo server: $url"
echo "Sign in with: demo@example.com / demo"
echo "Code mode: work in $scratch (the demo's agent changes and runs hello.py there)"
"$build/src/corvane" "${args[@]+"${args[@]}"}"
