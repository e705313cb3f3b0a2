#!/usr/bin/env bash
# Builds in Release and runs the benchmarks (bench/README.md explains them).
#
#   scripts/bench.sh [benchmark options]   wall time: every benchmark, then the
#                                          summary (component and floor timed in
#                                          turns in one process, medians of
#                                          thread CPU time), e.g.
#                                          --benchmark_filter=Question
#   scripts/bench.sh callgrind             instruction counts of the data-model
#                                          operations under callgrind, split
#                                          into the component's share and the
#                                          host's, allocations, instructions
#                                          per name selection; then the heap
#                                          peaks of a full load and of
#                                          `kvx dump --json` (valgrind dhat);
#                                          the full load again with the
#                                          server module opened at run time,
#                                          by object file
#
# KVX_BENCH_BUILD names the build directory (default build/release). The
# build has debug information (-g, same code) so that instructions can be
# told apart by source file.
set -euo pipefail
cd "$(dirname "$0")/.."

#   scripts/bench.sh menu [--write NAME=VALUE]...
#                                          the HART commands a full `kvx menu`
#                                          view sends to `kvx serve` against the
#                                          least that covers what it shows (a
#                                          count: built in the dev preset)
if [ "${1:-}" = "menu" ]; then
  [ -f build/dev/CMakeCache.txt ] || cmake --preset dev >/dev/null
  cmake --build build/dev --target menu_bench kvx >/dev/null
  exec ./build/dev/bench/menu/menu_bench "${@:2}"
fi
build="${KVX_BENCH_BUILD:-build/release}"
bash scripts/setup.sh
configure=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS=-g")
[ -f "$build/CMakeCache.txt" ] || configure+=(-DKVX_BUILD_TESTS=OFF)
cmake -S . -B "$build" -G Ninja "${configure[@]}" >/dev/null

if [ "${1:-}" = "callgrind" ]; then
  command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
  cmake --build "$build" --target kvx_probe
  out="$(mktemp -d)"
  trap 'rm -rf "$out"' EXIT
  # Only the data-model operations are counted: the probe switches the
  # collection on and off around each one and dumps once per workload.
  valgrind --tool=callgrind --collect-atstart=no --compress-strings=no --compress-pos=no --dump-instr=yes \
    --callgrind-out-file="$out/callgrind.out" "$build/kvx_probe" callgrind 2>"$out/callgrind.log" ||
    { cat "$out/callgrind.log" >&2; exit 1; }
  python3 scripts/callgrind_report.py "$out" "${@:2}"
  # The same full load with the component as a host meets it: the server
  # module opened at run time (its thread-local variables apart from the
  # program's), instructions by the file they ran in.
  cmake --build "$build" --target KVXQLZ_H5D050301 >/dev/null
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/module.out" \
    "$build/kvx_probe" module "$build/KVXQLZ_H5D050301.so" 2>"$out/module.log" ||
    { cat "$out/module.log" >&2; exit 1; }
  echo
  echo "One full load of the server module opened at run time (kvx_probe module; operations only)"
  # The probe dumps the load as a part of its own (module.out.1); the last
  # part, written at the end, holds nothing.
  module_out="$out/module.out"
  [ -s "$out/module.out.1" ] && module_out="$out/module.out.1"
  python3 scripts/callgrind_objects.py "$module_out" KVXQLZ_H5D050301.so
  peak() {  # the heap's peak (bytes, blocks) of a command under dhat
    valgrind --tool=dhat --soname-synonyms=somalloc=*mimalloc* --dhat-out-file=/dev/null "$@" 2>&1 >/dev/null |
      sed -n 's/.*At t-gmax: *\([0-9,]*\) bytes in \([0-9,]*\) blocks.*/\1 bytes in \2 blocks/p'
  }
  echo
  echo "Heap peak (valgrind dhat, at the largest total of live blocks)"
  echo "  full load (kvx_probe load):  $(peak "$build/kvx_probe" load)"
  if cmake --build "$build" --target kvx >"$out/kvx-build.log" 2>&1; then
    echo "  kvx dump --json:             $(peak "$build/kvx" dump --json)"
    # The whole process of one `kvx dump --json` (start, component, host,
    # instrument reads, the JSON tree and its text): deterministic, counted
    # from the first instruction to the last.
    valgrind --tool=callgrind --callgrind-out-file="$out/dump.out" "$build/kvx" dump --json \
      >"$out/dump.json" 2>"$out/dump.log" || { cat "$out/dump.log" >&2; exit 1; }
    echo
    echo "Instructions of one kvx dump --json (callgrind, whole process)"
    echo "  $(sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$out/dump.log") instructions, $(wc -c <"$out/dump.json") bytes written"
    # The same count for a technician's look at one value and for an
    # upload, both against the simulated instrument (--device sim).
    whole() {  # instructions of a whole kvx process under callgrind
      valgrind --tool=callgrind --callgrind-out-file="$out/whole.out" "$build/kvx" "$@" >/dev/null 2>"$out/whole.log" ||
        { cat "$out/whole.log" >&2; exit 1; }
      sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$out/whole.log"
    }
    echo "Instructions of one kvx show variable tag (callgrind, whole process)"
    echo "  $(whole show variable tag) instructions"
    echo "Instructions of one kvx upload (callgrind, whole process, the set written to a temporary file)"
    echo "  $(whole upload -o "$out/set.json") instructions"
  else
    echo "  kvx dump --json:             (kvx did not build; see: cmake --build $build --target kvx)"
  fi
  exit 0
fi

cmake --build "$build" --target kvx_bench
"./$build/kvx_bench" --benchmark_repetitions=5 --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true "$@"
