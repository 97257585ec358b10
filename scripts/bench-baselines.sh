#!/usr/bin/env bash
# Measures the baselines of the three 600-point benchmark data sets in one run and prints one
# table of medians and ratios: the module's whole fit through its entry points, quellar's
# trust-region fit, scipy's least_squares in process, the hand-written native long-double fit,
# and every formula of the models native against compiled; then the native fits' values and the
# certified problems under scipy.
#
#   scripts/bench-baselines.sh [BUILD_DIR]        (default: build; configure and build it first)
#
# Environment: REPETITIONS (default 5) repetitions of every measurement, medians reported;
# PYTHON (default /usr/bin/python3, Debian's, with numpy and scipy); NIST_DIR, a folder of
# certified problem files (default: ../shared/data/nist beside the repository when present,
# else tests/data/nist); COUNTS, the JSON of `quellar_module_life --counts` from a counting
# build (QUELLAR_COUNT_EVALUATIONS), for the single-thread floors. Without numpy and scipy the
# scipy steps say so and are left out.
# The JSON of every step is kept in BUILD_DIR/bench-baselines.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
repetitions="${REPETITIONS:-5}"
python="${PYTHON:-/usr/bin/python3}"
out="$build/bench-baselines"

if [ ! -x "$build/bin/quellar_bench" ] || [ ! -x "$build/bin/quellar_native_fit" ]; then
  echo "bench-baselines: $build/bin/quellar_bench is missing; build first:" >&2
  echo "  cmake -S $root -B $build -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build $build -j8" >&2
  exit 1
fi
if ! command -v "$python" >/dev/null 2>&1; then
  echo "bench-baselines: no $python; set PYTHON to a Python 3.11 interpreter" >&2
  exit 1
fi
mkdir -p "$out"

echo "== native and module benchmarks ($repetitions repetitions)"
"$build/bin/quellar_bench" \
  --benchmark_filter='^BM_(ModuleWholeLife1?|NativeFit|NativeFormula|CompiledFormula|NativeSolvePass)/' \
  --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
  --benchmark_out="$out/native.json" --benchmark_out_format=json >/dev/null

echo "== quellar's trust-region fit ($repetitions repetitions)"
engine_json=""
if [ -x "$build/bin/quellar_engine_bench" ]; then
  "$build/bin/quellar_engine_bench" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/engine.json" --benchmark_out_format=json >/dev/null
  engine_json="$out/engine.json"
else
  echo "bench-baselines: no $build/bin/quellar_engine_bench (built with the host program): its rows are left out"
fi

echo "== scipy least_squares in process"
rm -f "$out/scipy.json"
"$python" "$root/bench/scipy/bench_fits.py" --repeats "$repetitions" --json "$out/scipy.json"

echo
"$python" "$root/bench/baseline_table.py" "$out/native.json" "$out/scipy.json" "${engine_json:--}" ${COUNTS:+"$COUNTS"}

echo
echo "== native fits (values and standard errors)"
"$build/bin/quellar_native_fit" "$root" | tee "$out/native_fit.json"

echo
echo "== certified problems under scipy least_squares"
nist_args=(--json "$out/nist.json")
if [ -n "${NIST_DIR:-}" ]; then nist_args+=(--dir "$NIST_DIR"); fi
"$python" "$root/bench/scipy/nist.py" "${nist_args[@]}"
