#!/usr/bin/env bash
# Prints the CPU and wall time of a clean build: the test command's build and its test
# run, and the run command's first build of the client, each in a fresh folder and
# without the compiler cache, as on a new CI machine. CPU time (user + system of every
# process) hardly changes with other work on the machine; wall time does, so the load
# average is printed too. Pin it to two cores with `taskset -c 0,1 bash scripts/build_cost.sh`.
#   scripts/build_cost.sh [folder]   (default: a temporary folder, removed afterwards)
# The configure lines follow scripts/test.sh and scripts/run.sh.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage="usage: scripts/build_cost.sh [FOLDER]   (measures a clean build in FOLDER, default a temporary one)"
# Checked before anything is installed, made or removed: a mistyped option is no folder.
if [[ $# -gt 1 ]]; then
  echo "$usage" >&2
  exit 2
fi
case "${1-}" in
  -h | --help)
    echo "$usage"
    exit 0
    ;;
  -*)
    echo "build_cost: unknown option $1" >&2
    echo "$usage" >&2
    exit 2
    ;;
esac
if [[ $# -ge 1 ]]; then
  work="$1"
  mkdir -p "$work"
else
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi
export CCACHE_DISABLE=1
jobs="$(nproc)"

bash "$here/scripts/setup.sh"

# measure LABEL COMMAND...: runs the command with its output in LABEL.log and prints its cost.
measure() {
  local label="$1"
  shift
  if ! /usr/bin/time -f "%U %S %e" -o "$work/$label.time" "$@" >"$work/$label.log" 2>&1; then
    echo "build_cost: $label failed; the end of $work/$label.log:" >&2
    tail -n 30 "$work/$label.log" >&2
    exit 1
  fi
  awk -v label="$label" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" \
    '{ printf "%-12s CPU %6.1f min (user %.1f + system %.1f)   wall %5.1f min   load %s\n", label, ($1 + $2) / 60, $1 / 60, $2 / 60, $3 / 60, load }' \
    "$work/$label.time"
}

echo "cores: $jobs, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$work/test" "$work/run"
cmake -S "$here" -B "$work/test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON -DCORVANE_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG -pipe" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG -pipe" >/dev/null
measure test-build cmake --build "$work/test" --parallel "$jobs"
measure test-run ctest --test-dir "$work/test" --output-on-failure --parallel "$jobs"
cmake -S "$here" -B "$work/run" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG -pipe" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG -pipe" >/dev/null
measure run-build cmake --build "$work/run" --parallel "$jobs" --target corvane
awk '{ cpu += $1 + $2; wall += $3 } END { printf "%-12s CPU %6.1f min   wall %5.1f min\n", "test total", cpu / 60, wall / 60 }' \
  "$work/test-build.time" "$work/test-run.time"
