#!/usr/bin/env python3
"""One table of the baselines of a benchmark run: reads the Google Benchmark JSON of
quellar_bench (BM_ModuleWholeLife, BM_NativeFit, BM_NativeFormula, BM_CompiledFormula,
BM_NativeSolvePass, with repetitions), the JSON of bench/scipy/bench_fits.py and that of quellar_engine_bench
(BM_TrustRegionFit), and prints the medians and their ratios.

    python3 bench/baseline_table.py NATIVE.json [SCIPY.json [ENGINE.json [COUNTS.json]]]

A file that does not exist (give "-") leaves its columns out.

COUNTS.json, the output of `quellar_module_life --counts` (a build with
QUELLAR_COUNT_EVALUATIONS), adds the single-thread floors: the evaluations of one life of each
formula times its native median, with the evaluations the solver left out and without them.

Standard library only: it runs where scipy is absent (the scipy columns are then "-").
"""
import json
import os
import re
import sys

SETS = ["P1_N600", "P2_N600", "P3_N600"]
TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def read_medians(path):
    """run name -> its median row (the only row of a run without repetitions), with the time
    in ms under "ms" (None for a benchmark that failed)."""
    with open(path) as f:
        run = json.load(f)
    rows = {}
    for b in run["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        row = dict(b)
        row["ms"] = None if b.get("error_occurred") else b["real_time"] * TO_MS[b.get("time_unit", "ns")]
        rows[b.get("run_name", b["name"])] = row
    return rows, run.get("context", {})


def show(v, fmt="{:.2f}"):
    return "-" if v is None else fmt.format(v)


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def engine_table(engine, get, scipy):
    """quellar's trust-region fit against the native fit and scipy, and its residual sum against
    the tight scipy fit's (the reference minimum)."""
    print("\nquellar fit (trust region on the model primitives, in process): medians of the same run; solves and "
          "derivs = passes over the points\n")
    head = (f"{'set':8} | {'quellar ms':>10} {'it':>3} {'solves':>6} {'derivs':>6} | {'/native':>8} "
            f"{'/scipy lm':>9} {'/scipy trf':>10} | {'residual sum':>14} {'vs scipy tight':>14}")
    print(head)
    print("-" * len(head))
    for s in SETS:
        row = engine.get(f"BM_TrustRegionFit/{s}", {})
        ms = row.get("ms")
        native = get(f"BM_NativeFit/{s}")
        runs = scipy.get(s, {})
        lm = runs.get("lm", {}).get("seconds")
        trf = runs.get("trf", {}).get("seconds")
        tight = runs.get("lm-tight", {}).get("residual_sum")
        rs = row.get("residual_sum")
        print(f"{s:8} | {show(ms):>10} {show(row.get('fit_iterations'), '{:.0f}'):>3} "
              f"{show(row.get('solves'), '{:.0f}'):>6} {show(row.get('derivative_passes'), '{:.0f}'):>6} | "
              f"{show(ratio(ms, native), '{:.1f}x'):>8} {show(ratio(ms, lm and lm * 1e3), '{:.2f}x'):>9} "
              f"{show(ratio(ms, trf and trf * 1e3), '{:.2f}x'):>10} | {show(rs, '{:.10g}'):>14} "
              f"{show(rs is not None and tight and (rs - tight) / tight, '{:+.1e}'):>14}")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    rows, context = read_medians(sys.argv[1])
    scipy = {}
    if len(sys.argv) > 2 and os.path.exists(sys.argv[2]):
        with open(sys.argv[2]) as f:
            scipy = json.load(f)["sets"]

    def get(name, key="ms"):
        return rows.get(name, {}).get(key)

    load = context.get("load_avg")
    print(f"Whole fits from the model files' starts: medians of one run ({context.get('num_cpus', '?')} CPUs"
          f"{', load ' + ' '.join(f'{v:.1f}' for v in load) if load else ''}); it = iterations, "
          "pass = passes over the points\n")
    threads = get(f"BM_ModuleWholeLife/{SETS[0]}", "threads")
    print(f"module: whole life on {show(threads, '{:.0f}')} threads; module 1T: on one thread\n")
    head = (f"{'set':8} | {'module 1T':>9} | {'module ms':>9} {'it':>3} | {'scipy trf ms':>12} {'nfev':>4} | {'scipy lm ms':>11} "
            f"{'nfev':>4} | {'native ms':>9} {'it':>3} {'pass':>4} | {'module/native':>13} {'scipy lm/native':>15} "
            f"{'module/scipy lm':>15}")
    print(head)
    print("-" * len(head))
    for s in SETS:
        module, native = get(f"BM_ModuleWholeLife/{s}"), get(f"BM_NativeFit/{s}")
        trf, lm = scipy.get(s, {}).get("trf", {}), scipy.get(s, {}).get("lm", {})
        trf_ms = trf["seconds"] * 1e3 if trf else None
        lm_ms = lm["seconds"] * 1e3 if lm else None
        print(f"{s:8} | {show(get(f'BM_ModuleWholeLife1/{s}')):>9} | "
              f"{show(module):>9} {show(get(f'BM_ModuleWholeLife/{s}', 'fit_iterations'), '{:.0f}'):>3} | "
              f"{show(trf_ms):>12} {show(trf.get('nfev'), '{}'):>4} | {show(lm_ms):>11} {show(lm.get('nfev'), '{}'):>4} | "
              f"{show(native, '{:.3f}'):>9} {show(get(f'BM_NativeFit/{s}', 'fit_iterations'), '{:.0f}'):>3} "
              f"{show(get(f'BM_NativeFit/{s}', 'evaluations'), '{:.0f}'):>4} | "
              f"{show(ratio(module, native), '{:.1f}x'):>13} {show(ratio(lm_ms, native), '{:.1f}x'):>15} "
              f"{show(ratio(module, lm_ms), '{:.1f}x'):>15}")
    if not scipy:
        print("(no scipy figures: see the message of bench/scipy/bench_fits.py above)")

    if len(sys.argv) > 3 and os.path.exists(sys.argv[3]):
        engine_table(read_medians(sys.argv[3])[0], get, scipy)

    print("\nOne evaluation of each formula the module compiles, native long-double code against the "
          "compiled formula (medians, ns):\n")
    head = f"{'formula':24} {'native':>7} {'compiled':>9} {'ratio':>6}  text"
    print(head)
    print("-" * (len(head) + 36))
    for name, row in rows.items():
        m = re.match(r"BM_NativeFormula/(.*)", name)
        if not m:
            continue
        native, compiled = row["ms"], get(f"BM_CompiledFormula/{m.group(1)}")
        formula = re.sub(r"/min_time:[0-9.]+$", "", m.group(1))
        print(f"{formula:24} {show(native and native * 1e6, '{:.1f}'):>7} "
              f"{show(compiled and compiled * 1e6, '{:.1f}'):>9} {show(ratio(compiled, native), '{:.1f}'):>6}  "
              f"{row.get('label', '')}")

    if len(sys.argv) > 4 and os.path.exists(sys.argv[4]):
        print_floors(rows, sys.argv[4])
    print_solver_floor(rows)


def print_floors(rows, path):
    """The single-thread floors of the counted evaluations, against the module on one thread."""
    with open(path) as f:
        counts = json.load(f)
    print("\nSingle-thread floor: the evaluations of one life (counting build) times the native "
          "median of each formula:\n")
    head = (f"{'set':8} | {'evaluated':>10} {'left out':>10} | {'floor ms':>8} {'floor all ms':>12} | "
            f"{'module 1T ms':>12} {'1T/floor':>8} {'1T/floor all':>12}")
    print(head)
    print("-" * len(head))
    for s in SETS:
        if s not in counts:
            continue
        done = left = floor = floor_all = 0.0
        for formula, (evaluated, skipped) in counts[s].items():
            native = next((row["ms"] for name, row in rows.items()
                           if re.match(rf"BM_NativeFormula/{s}/{formula}(/|$)", name)), None)
            if native is None:
                if evaluated + skipped:
                    print(f"{s}: no native time for {formula}")
                continue
            done, left = done + evaluated, left + skipped
            floor, floor_all = floor + evaluated * native, floor_all + (evaluated + skipped) * native
        one = rows.get(f"BM_ModuleWholeLife1/{s}", {}).get("ms")
        print(f"{s:8} | {done:>10.0f} {left:>10.0f} | {floor:>8.1f} {floor_all:>12.1f} | {show(one):>12} "
              f"{show(ratio(one, floor), '{:.2f}x'):>8} {show(ratio(one, floor_all), '{:.2f}x'):>12}")


def print_solver_floor(rows):
    """The native solver's time per evaluation against its residual formulas' native time: the
    factor by which the searches' own arithmetic raises the floor of any implementation."""
    solved = [s for s in SETS if f"BM_NativeSolvePass/{s}" in rows]
    if not solved:
        return
    print("\nThe solver's algorithm written natively (native_sweep_bench.cpp), one pass of the points: "
          "its time per evaluation against the native time of its residual formulas:\n")
    head = f"{'set':8} | {'evaluations':>11} {'ns/eval':>8} | {'residual ns':>11} | {'factor':>6}"
    print(head)
    print("-" * len(head))
    for s in solved:
        row = rows[f"BM_NativeSolvePass/{s}"]
        natives = [r["ms"] * 1e6 for name, r in rows.items()
                   if re.match(rf"BM_NativeFormula/{s}/FDer[0-9]+(/|$)", name) and r["ms"] is not None]
        residual = sum(natives) / len(natives) if natives else None
        count = row.get("evaluations")
        per = row["ms"] * 1e6 / count if row["ms"] is not None and count else None
        print(f"{s:8} | {show(row.get('evaluations'), '{:.0f}'):>11} {show(per, '{:.1f}'):>8} | "
              f"{show(residual, '{:.1f}'):>11} | {show(ratio(per, residual), '{:.2f}x'):>6}")


if __name__ == "__main__":
    main()
