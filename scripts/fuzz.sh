#!/usr/bin/env bash
# Builds the libFuzzer target with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it for a bounded time.
#   scripts/fuzz.sh [SECONDS]     (default 60)
# The seed corpus fuzz/corpus is only read; inputs found on the way go to
# build/fuzz/corpus, a crashing input to build/fuzz/crash-* (the run then
# fails). fuzz/README.md tells how to run longer and how to read a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
bash scripts/setup.sh

# clang and its fuzzer runtime, from Debian, when missing.
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
probe_dir="$(mktemp -d)"
trap 'rm -rf "$probe_dir"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$probe_dir/probe.cpp"
if ! command -v clang++ >/dev/null 2>&1 ||
   ! clang++ -fsanitize=fuzzer,address,undefined "$probe_dir/probe.cpp" -o "$probe_dir/probe" >/dev/null 2>&1; then
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y clang libclang-rt-14-dev
fi

build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKVX_SANITIZE=ON -DKVX_BUILD_FUZZ=ON -DKVX_BUILD_TESTS=OFF -DKVX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target kvx_fuzz
mkdir -p "$build/corpus"
echo "fuzzing for ${seconds} s"
"$build/fuzz/kvx_fuzz" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -max_len=1024 \
  -print_final_stats=1 -artifact_prefix="$build/" "$build/corpus" fuzz/corpus
