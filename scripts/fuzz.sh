#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, runs each for its share of a bounded time, one
# after another, and prints what each run did.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (default 60 s over every target)
# SECONDS is split evenly across the targets (at least 5 s each). The seeds
# in fuzz/corpus/<target> and the kept findings in fuzz/regressions/<target>
# are only read; inputs found on the way go to build/fuzz/corpus/<target>, a
# crashing input to build/fuzz/<target>-crash-* (the script then fails).
# fuzz/README.md tells how to run longer and how to read a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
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

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < "$build/fuzz/targets.txt"
fi
per=$(( seconds / ${#targets[@]} ))
[ "$per" -lt 5 ] && per=5
echo "fuzzing ${#targets[@]} targets for ${per} s each: ${targets[*]}"

summary=()
failed=0
for t in "${targets[@]}"; do
  flags=(-max_total_time="$per" -timeout=30 -rss_limit_mb=4096 -max_len=1024 -print_final_stats=1
         -artifact_prefix="$build/$t-")
  case "$t" in
    questions|method_bodies)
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
  nice -n 15 "$build/fuzz/kvx_fuzz_$t" "${flags[@]}" "${dirs[@]}" >"$log" 2>&1 || status=$?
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
  summary+=("$(printf '%-14s %5s s %9s inputs %7s/s  cov %6s  ft %6s  corpus %-12s rss %5s MB  %s' \
    "$t" "$per" "${runs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "${rss:-?}" \
    "$([ "$status" -eq 0 ] && echo ok || echo FINDING)")")
done

echo
echo "target         time      inputs      rate  coverage (edges, features), corpus (inputs/bytes), peak memory"
printf '%s\n' "${summary[@]}"
exit "$failed"
