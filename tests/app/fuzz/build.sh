#!/usr/bin/env bash
# Builds the application core's libFuzzer target with clang and, given a number
# of seconds, runs it for that long: bash tests/app/fuzz/build.sh [seconds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
out="${CORVANE_FUZZ_DIR:-$root/build/fuzz}"
mkdir -p "$out"
sources=("$root"/src/app/config.cpp "$root"/src/core/text.cpp "$root"/src/core/json_lists.cpp "$root"/src/app/rules/helpers.cpp
         "$root"/src/app/rules/list_building.cpp "$root"/src/app/rules/json_lists.cpp "$root"/src/agent/permission_mode.cpp
         "$root"/src/api/*.cpp "$root"/src/core/json.cpp)
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I"$root" \
  "$root/tests/app/fuzz/config_fuzz.cpp" "${sources[@]}" -lutf8proc -lfmt -o "$out/config_fuzz"
if [[ $# -gt 0 ]]; then
  mkdir -p "$out/corpus_config"
  "$out/config_fuzz" -max_total_time="$1" -max_len=4096 "$out/corpus_config"
fi
