# Shared by the libFuzzer build scripts under tests/*/fuzz (sourced, not run).
# Sets root, out and flags, and fuzz_objects SOURCES... which compiles each
# source once into $out/objects and lists the objects in the array `objects`.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${CORVANE_FUZZ_DIR:-$root/build/fuzz}"
# The version has one source, the project line of CMakeLists.txt.
version="$(sed -n 's/^project(corvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
flags=(-std=c++20 -O1 -g -I"$root" -DCORVANE_VERSION="\"$version\"" -DNDEBUG
       $(pkg-config --cflags-only-I simdjson fmt 2>/dev/null))
mkdir -p "$out/objects"
objects=()
fuzz_objects() {
  local source object sanitizers
  for source in "$@"; do
    object="$out/objects/$(basename "$(dirname "$source")")_$(basename "$source" .cpp).o"
    # clang 14 cannot assemble coroutines built with the undefined-behaviour
    # checks, so the files with coroutines go without them.
    if grep -q co_await "$source"; then sanitizers=fuzzer-no-link,address; else sanitizers=fuzzer-no-link,address,undefined; fi
    clang++ "${flags[@]}" -fsanitize="$sanitizers" -c "$source" -o "$object"
    objects+=("$object")
  done
}
# Runs a built target for `seconds` on its corpus: new finds go to $out/corpus_<name>,
# the checked-in seeds beside its source are read too.
fuzz_run() {
  local name="$1" seeds="$2" seconds="$3"
  mkdir -p "$out/corpus_$name"
  "$out/${name}_fuzz" -max_total_time="$seconds" -max_len=4096 "$out/corpus_$name" "$seeds"
}
