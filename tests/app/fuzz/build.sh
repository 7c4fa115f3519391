#!/usr/bin/env bash
# Builds the application core's libFuzzer target with clang and, given a number
# of seconds, runs it for that long: bash tests/app/fuzz/build.sh [seconds]
# (The normal build replays its corpus once as the test fuzz_replay.config.)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../fuzz_common.sh"
fuzz_objects "$root"/src/app/config.cpp "$root"/src/app/rules/{helpers,list_building,json_lists}.cpp \
  "$root"/src/agent/permission_mode.cpp "$root"/src/api/*.cpp "$root"/src/core/*.cpp \
  "$root/tests/app/fuzz/config_fuzz.cpp"
clang++ -fsanitize=fuzzer,address,undefined "${objects[@]}" -lutf8proc -lfmt -lsimdjson -ldl -o "$out/config_fuzz"
if [[ $# -gt 0 ]]; then fuzz_run config "$root/tests/app/fuzz/corpus/config" "$1"; fi
