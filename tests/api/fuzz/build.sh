#!/usr/bin/env bash
# Builds the server client's libFuzzer target with clang and, given a number of
# seconds, runs it for that long: bash tests/api/fuzz/build.sh [seconds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
out="${CORVANE_FUZZ_DIR:-$root/build/fuzz}"
mkdir -p "$out/refusal_objects"
flags=(-std=c++20 -O1 -g -I"$root")
objects=()
for source in "$root"/src/api/*.cpp "$root"/src/core/*.cpp "$root/tests/api/fuzz/refusal_fuzz.cpp"; do
  object="$out/refusal_objects/$(basename "$(dirname "$source")")_$(basename "$source" .cpp).o"
  # clang 14 cannot assemble coroutines built with the undefined-behaviour
  # checks, so the files with coroutines go without them.
  if grep -q co_await "$source"; then sanitizers=fuzzer-no-link,address; else sanitizers=fuzzer-no-link,address,undefined; fi
  clang++ "${flags[@]}" -fsanitize="$sanitizers" -c "$source" -o "$object"
  objects+=("$object")
done
clang++ -fsanitize=fuzzer,address,undefined "${objects[@]}" -lcurl -lutf8proc -lfmt -o "$out/refusal_fuzz"
if [[ $# -gt 0 ]]; then
  mkdir -p "$out/corpus_refusal"
  "$out/refusal_fuzz" -max_total_time="$1" -max_len=4096 "$out/corpus_refusal"
fi
