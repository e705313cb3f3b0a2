#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, runs each for its share of a bounded time, one
# after another, and prints what each run did.
#   scripts/fuzz.sh [--cpu] [SECONDS] [TARGET...]   (default 60 s over every target)
# SECONDS is split evenly across the targets (at least 5 s each). With --cpu
# each target's share is processor time, not time on the clock: the run is
# stopped (as by Ctrl-C) once the fuzzer has used that much, however busy
# the machine is; `scripts/fuzz.sh --cpu 3600 questions` is one CPU-hour. The seeds
# in fuzz/corpus/<target> and the kept findings in fuzz/regressions/<target>
# are only read; inputs found on the way go to build/fuzz/corpus/<target>, a
# crashing input to build/fuzz/<target>-crash-* (the script then fails).
# fuzz/README.md tells how to run longer and how to read a crash.
# `scripts/fuzz.sh --build-only` configures and builds the targets and runs
# none (.ci/run builds them beside other work and fuzzes once the machine is
# free, so that the fuzzers' time is not shared with compilers).
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=0
if [ "${1:-}" = "--build-only" ]; then build_only=1; shift; fi
cpu=0
if [ "${1:-}" = "--cpu" ]; then cpu=1; shift; fi
seconds="${1:-60}"
shift || true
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
# The name tables check their hashes at compile time, which takes more
# constant-evaluation steps than clang allows by default.
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS=-fconstexpr-steps=16000000 \
  -DKVX_SANITIZE=ON -DKVX_BUILD_FUZZ=ON -DKVX_BUILD_TESTS=OFF -DKVX_BUILD_BENCH=OFF >/dev/null
nice -n 15 cmake --build "$build" --target kvx_fuzz_all
if [ "$build_only" -eq 1 ]; then exit 0; fi

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < "$build/fuzz/targets.txt"
fi
per=$(( seconds / ${#targets[@]} ))
[ "$per" -lt 5 ] && per=5
echo "fuzzing ${#targets[@]} targets for ${per} s $([ "$cpu" -eq 1 ] && echo "of processor time" || echo "on the clock") each: ${targets[*]}"

# Processor time (user and system, in seconds) a process has used so far.
cpu_seconds() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }  # the fields after the command name
  read -r -a f <<<"$stat"
  echo $(( (f[11] + f[12]) / $(getconf CLK_TCK) ))
}

summary=()
failed=0
for t in "${targets[@]}"; do
  limit=$per
  unit=30
  if [ "$cpu" -eq 1 ]; then
    limit=$(( per * 20 ))  # the clock only as a backstop
    # libFuzzer times an input on the clock: on a machine busy enough to
    # need --cpu, a starved input would pass for a hang after 30 s.
    unit=300
  fi
  flags=(-max_total_time="$limit" -timeout="$unit" -rss_limit_mb=4096 -max_len=1024 -print_final_stats=1
         -artifact_prefix="$build/$t-")
  case "$t" in
    questions|method_bodies|paramsets)
      # The started host keeps the objects the component creates until it is
      # started anew, so every input allocates more than it frees: the
      # per-input leak check would scan the whole heap after every input.
      flags+=(-detect_leaks=0) ;;
  esac
  dirs=("$build/corpus/$t")
  mkdir -p "$build/corpus/$t"
  for d in "fuzz/corpus/$t" "fuzz/regressions/$t"; do
    [ -d "$d" ] && dirs+=("$d")
  done
  log="$build/$t.log"
  echo "== $t: $build/fuzz/kvx_fuzz_$t ${flags[*]} ${dirs[*]}"
  status=0
  nice -n 15 "$build/fuzz/kvx_fuzz_$t" "${flags[@]}" "${dirs[@]}" >"$log" 2>&1 &
  pid=$!
  used=""
  if [ "$cpu" -eq 1 ]; then
    while kill -0 "$pid" 2>/dev/null; do
      used=$(cpu_seconds "$pid") || break
      if [ "$used" -ge "$per" ]; then kill -INT "$pid"; break; fi
      sleep 5
    done
  fi
  wait "$pid" || status=$?
  # libFuzzer leaves with status 0 or 1 when it is interrupted.
  if [ "$cpu" -eq 1 ] && grep -q "run interrupted" "$log" && ! grep -qE "ERROR: libFuzzer|SUMMARY: " "$log"; then status=0; fi
  if [ "$status" -ne 0 ]; then
    failed=1
    grep -E "kvx fuzz:|ERROR|SUMMARY|Test unit written" "$log" || tail -20 "$log"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log")
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9a-zA-Z]*\).*/\1/p' <<<"$last")
  per_shown=$per
  if [ -n "$used" ] && [ "$used" -gt 0 ] && [ -n "$runs" ]; then
    per_shown="$used cpu"
    rate=$(( runs / used ))  # inputs per second of processor time
  fi
  summary+=("$(printf '%-14s %5s s %9s inputs %7s/s  cov %6s  ft %6s  corpus %-12s rss %5s MB  %s' \
    "$t" "$per_shown" "${runs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "${rss:-?}" \
    "$([ "$status" -eq 0 ] && echo ok || echo FINDING)")")
done

echo
echo "target         time      inputs      rate  coverage (edges, features), corpus (inputs/bytes), peak memory"
printf '%s\n' "${summary[@]}"
exit "$failed"
