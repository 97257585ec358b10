#!/usr/bin/env bash
# ThreadSanitizer over the parallel passes: builds the module, the host program and the tests
# with -fsanitize=thread in BUILD_DIR (default build-tsan) and runs the tests that spread the
# points over threads: the passes against the points solved in order, random whole lives on
# 1, 2, 3 and 8 threads through the exported functions, and whole fits of the examples and
# the 600-point data sets through `quellar fit` on 8 threads against the recorded traces, and
# the model primitives on 1, 2 and 8 threads, and host threads calling the serialised entry
# points at once.
# Any report of ThreadSanitizer fails the run.
#
#   scripts/tsan.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-tsan}"
jobs="$(nproc)"
[ "$jobs" -gt 8 ] && jobs=8

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELLAR_TSAN=ON -DQUELLAR_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null

export TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}"
"$build/bin/quellar_tests" --gtest_brief=1 \
  --gtest_filter='ParallelPasses.*:ThreadCount.*:PassesThroughHost.*:FitEntries.*:ConcurrentHosts.*:*GoldenTrace*threads8*:ModelPrimitives.*:Primitive*'
echo "tsan: clean"
