#!/usr/bin/env bash
# Builds the chat engine's libFuzzer targets with clang and, given a number of
# seconds, runs each for that long: bash tests/chat/fuzz/build.sh [seconds]
# (The normal build replays their corpora once as the tests fuzz_replay.<target>.)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../fuzz_common.sh"
fuzz_objects "$root"/src/chat/{markup,text,content,output_items,completion_stream,chat_state}.cpp \
  "$root"/src/core/{text,json,uuid}.cpp "$root"/src/api/{message,record_reader}.cpp
shared=("${objects[@]}")
targets=(markup output_items completion_stream chat_object)
for target in "${targets[@]}"; do
  objects=()
  fuzz_objects "$root/tests/chat/fuzz/${target}_fuzz.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "${shared[@]}" "${objects[@]}" -lutf8proc -lfmt -lsimdjson \
    -o "$out/${target}_fuzz"
done
if [[ $# -gt 0 ]]; then
  for target in "${targets[@]}"; do fuzz_run "$target" "$root/tests/chat/fuzz/corpus/$target" "$1"; done
fi
