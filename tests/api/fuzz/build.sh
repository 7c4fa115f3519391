#!/usr/bin/env bash
# Builds the server client's libFuzzer target with clang and, given a number of
# seconds, runs it for that long: bash tests/api/fuzz/build.sh [seconds]
# (The normal build replays its corpus once as the test fuzz_replay.refusal.)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../fuzz_common.sh"
fuzz_objects "$root"/src/api/*.cpp "$root"/src/core/{text,json,curl_library,http,runtime}.cpp \
  "$root/tests/api/fuzz/refusal_fuzz.cpp"
clang++ -fsanitize=fuzzer,address,undefined "${objects[@]}" -lutf8proc -lfmt -lsimdjson -ldl -o "$out/refusal_fuzz"
if [[ $# -gt 0 ]]; then fuzz_run refusal "$root/tests/api/fuzz/corpus/refusal" "$1"; fi
