#!/usr/bin/env bash
# Builds the chat engine's libFuzzer targets with clang and, given a number of
# seconds, runs each for that long: bash tests/chat/fuzz/build.sh [seconds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
out="${CORVANE_FUZZ_DIR:-$root/build/fuzz}"
mkdir -p "$out"
sources=("$root"/src/chat/{markup,text,content,output_items,completion_stream,chat_state}.cpp
         "$root"/src/core/{text,json,uuid}.cpp "$root"/src/api/{message,record_reader}.cpp)
targets=(markup output_items completion_stream chat_object)
for target in "${targets[@]}"; do
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I"$root" \
    "$root/tests/chat/fuzz/${target}_fuzz.cpp" "${sources[@]}" -lutf8proc -lfmt -o "$out/${target}_fuzz"
done
if [[ $# -gt 0 ]]; then
  for target in "${targets[@]}"; do
    mkdir -p "$out/corpus_$target"
    "$out/${target}_fuzz" -max_total_time="$1" -max_len=4096 "$out/corpus_$target"
  done
fi
