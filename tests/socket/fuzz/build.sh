#!/usr/bin/env bash
# Builds the live connection's libFuzzer targets with clang and, given a number
# of seconds, runs each for that long: bash tests/socket/fuzz/build.sh [seconds]
# (The normal build replays their corpora once as the tests fuzz_replay.frames and
# fuzz_replay.ws_reader.)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../fuzz_common.sh"
fuzz_objects "$root"/src/socket/{protocol,state_frame,ws_frames}.cpp "$root"/src/core/{json,text}.cpp
shared=("${objects[@]}")
targets=(frames ws_reader)
for target in "${targets[@]}"; do
  objects=()
  fuzz_objects "$root/tests/socket/fuzz/${target}_fuzz.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "${shared[@]}" "${objects[@]}" -lsimdjson -lfmt -lutf8proc -lcrypto \
    -o "$out/${target}_fuzz"
done
if [[ $# -gt 0 ]]; then
  for target in "${targets[@]}"; do fuzz_run "$target" "$root/tests/socket/fuzz/corpus/$target" "$1"; done
fi
