#!/usr/bin/env bash
# Builds the live connection's libFuzzer target with clang and, given a number
# of seconds, runs it for that long: bash tests/socket/fuzz/build.sh [seconds]
# (The normal build replays its corpus once as the test fuzz_replay.frames.)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../fuzz_common.sh"
fuzz_objects "$root"/src/socket/{protocol,state_frame}.cpp "$root"/src/core/{json,text}.cpp \
  "$root/tests/socket/fuzz/frames_fuzz.cpp"
clang++ -fsanitize=fuzzer,address,undefined "${objects[@]}" -lsimdjson -lfmt -lutf8proc -o "$out/frames_fuzz"
if [[ $# -gt 0 ]]; then fuzz_run frames "$root/tests/socket/fuzz/corpus/frames" "$1"; fi
