#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Its own folder: the run command builds build/ at -O2, and sharing one folder would
# make each command recompile everything the other built.
build="${CORVANE_BUILD_DIR:-$here/build-test}"

bash "$here/scripts/setup.sh"
# Line tables only and no compiler temp files: full debug info makes the tree about 5 GB,
# more than a CI machine's disk may have. A fresh CI machine gains nothing from a cache.
# -Og: the tests run about as fast as at -O2 and the build takes a third less.
# The benchmark programs are no tests, and each is a source of its own with the whole
# application's headers, linked with everything: a large share of a clean build. They
# are built where they are run (cmake --build build --target NAME_bench).
[[ -n "${CI:-}" ]] && export CCACHE_DISABLE=1
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON -DCORVANE_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG -pipe" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG -pipe" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" "$@"
