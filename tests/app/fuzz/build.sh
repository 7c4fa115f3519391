#!/usr/bin/env bash
# Builds the application core's libFuzzer target with clang and, given a number
# of seconds, runs it for that long: bash tests/app/fuzz/build.sh [seconds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
out="${CORVANE_FUZZ_DIR:-$root/build/fuzz}"
mkdir -p "$out/config_objects"
flags=(-std=c++20 -O1 -g -I"$root")
objects=()
for source in "$root"/src/app/config.cpp "$root"/src/app/rules/{helpers,list_building,json_lists}.cpp \
              "$root"/src/agent/permission_mode.cpp "$root"/src/api/*.cpp "$root"/src/core/*.cpp \
              "$root/tests/app/fuzz/config_fuzz.cpp"; do
  object="$out/config_objects/$(basename "$(dirname "$source")")_$(basename "$source" .cpp).o"
  # clang 14 cannot assemble coroutines built with the undefined-behaviour
  # checks, so the files with coroutines go without them.
  if grep -q co_await "$source"; then sanitizers=fuzzer-no-link,address; else sanitizers=fuzzer-no-link,address,undefined; fi
  clang++ "${flags[@]}" -fsanitize="$sanitizers" -c "$source" -o "$object"
  objects+=("$object")
done
clang++ -fsanitize=fuzzer,address,undefined "${objects[@]}" -lcurl -lutf8proc -lfmt -o "$out/config_fuzz"
if [[ $# -gt 0 ]]; then
  mkdir -p "$out/corpus_config"
  "$out/config_fuzz" -max_total_time="$1" -max_len=4096 "$out/corpus_config"
fi
