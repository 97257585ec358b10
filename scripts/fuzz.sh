#!/usr/bin/env bash
# Fuzzes the module through its exported functions, as a hostile host would call them, with
# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer (clang-14):
#   formula    formula texts through Calcul_initial        (fuzz/formula_fuzzer.cpp)
#   pointfile  point files through a model's life            (fuzz/pointfile_fuzzer.cpp)
#   blocks     the host's blocks and any order of the calls  (fuzz/blocks_fuzzer.cpp)
# Each target starts from its seed corpus (fuzz/corpus/TARGET, taken from the examples and
# the tests) and keeps what it finds in build-fuzz/corpus/TARGET. A crash, a leak, a failed
# check or an input that runs longer than 10 s stops the target and leaves the input in
# build-fuzz/artifacts. Afterwards every input of the corpora is replayed once in a build
# without sanitizers, which names any that takes longer than a second.
#
#   scripts/fuzz.sh [SECONDS [JOBS]]
#
# SECONDS: how long each target runs (default 60); JOBS: targets run at once and build jobs
# (default 3; the machine may be shared). FUZZ_RUNS=N runs each target for N inputs instead.
# Exits non-zero when a target found anything.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
# Every point on the calling thread: a target uses one core, and a finding replays alike.
export QUELLAR_THREADS=1
jobs="${2:-3}"
targets=(formula pointfile blocks)
build=build-fuzz
timing=build-fuzz-timing

configure() {  # DIR SANITIZE
  cmake -S . -B "$1" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELLAR_FUZZ=ON \
    -DQUELLAR_FUZZ_SANITIZE="$2" -DQUELLAR_TESTS=OFF -DQUELLAR_BENCH=OFF -DQUELLAR_CLI=OFF >/dev/null
  cmake --build "$1" -j"$jobs" --target formula_fuzzer pointfile_fuzzer blocks_fuzzer >/dev/null
}
configure "$build" ON
configure "$timing" OFF
mkdir -p "$build/artifacts"

if [ -n "${FUZZ_RUNS:-}" ]; then budget=(-runs="$FUZZ_RUNS"); else budget=(-max_total_time="$seconds"); fi
running=0
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  "$build/bin/${t}_fuzzer" "$build/corpus/$t" "fuzz/corpus/$t" "${budget[@]}" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/$t-" -print_final_stats=1 >"$build/$t.log" 2>&1 &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait || true

status=0
for t in "${targets[@]}"; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$t.log" | tail -1)
  found=$(grep -cE '^==[0-9]+==ERROR|^SUMMARY|ALARM: working on the last Unit for|deadly signal' "$build/$t.log" || true)
  corpus=$(find "$build/corpus/$t" -type f | wc -l)
  # Every input once more, without sanitizers: the slowest, in whole seconds (0: under one).
  slowest=$("$timing/bin/${t}_fuzzer" -runs=0 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-timing-" \
            "$build/corpus/$t" "fuzz/corpus/$t" 2>&1 | sed -n 's/^stat::slowest_unit_time_sec: *//p' | tail -1)
  printf '%-10s %12s executions  %6s inputs in the corpus  %s findings  slowest input %s s\n' \
    "$t" "${runs:-?}" "$corpus" "$found" "${slowest:-?}"
  if [ "$found" != 0 ] || [ "${slowest:-1}" != 0 ] || [ -z "$runs" ]; then status=1; fi
done
ls "$build/artifacts" 2>/dev/null | sed 's/^/  artifact: /' || true
exit "$status"
