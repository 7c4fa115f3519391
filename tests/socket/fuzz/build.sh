#!/usr/bin/env bash
# Builds the live connection's libFuzzer target with clang and, given a number
# of seconds, runs it for that long: bash tests/socket/fuzz/build.sh [seconds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
out="${CORVANE_FUZZ_DIR:-$root/build/fuzz}"
mkdir -p "$out"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I"$root" \
  "$root/tests/socket/fuzz/frames_fuzz.cpp" "$root"/src/socket/{protocol,state_frame}.cpp "$root/src/core/json.cpp" \
  -lsimdjson -lfmt -o "$out/frames_fuzz"
if [[ $# -gt 0 ]]; then
  mkdir -p "$out/corpus_frames"
  "$out/frames_fuzz" -max_total_time="$1" -max_len=4096 "$out/corpus_frames"
fi
