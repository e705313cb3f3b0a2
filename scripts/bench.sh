#!/usr/bin/env bash
# Builds in Release and runs the benchmarks (bench/README.md explains them);
# the summary at the end prints the component's time over the floor, the
# allocations per question and the time per name of the dispatch.
#   scripts/bench.sh [benchmark options]   e.g. --benchmark_filter=Question
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVX_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target kvx_bench
./build/release/kvx_bench --benchmark_repetitions=5 --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true "$@"
