#!/usr/bin/python3
"""Reference minima of the bundled examples and the benchmark data sets, by scipy.

    /usr/bin/python3 bench/scipy/reference.py [--out bench/scipy/reference]

Each model file is fitted from its start by least_squares 'lm' with the analytic Jacobian and
xtol = ftol = gtol = 1e-15, and again by 'trf' (with the parameters' maxima as bounds); the two
must agree to 1e-7 relative in the values. Writes examples.json and bench_sets.json: per model
file the values of every parameter, the standard errors sqrt(s^2 (J^T J)^-1) (a tied
parameter's by the delta method through its tie), the correlations, the residual sum and the
observations. For a model with species-datum points (marked 1..9, A..L, not fitted) it adds
the datum that makes output 1 meet each point's observation at the fitted values, searched
between 0 and the largest total of that species over the data file.
"""
import argparse
import json
import math
import os

from needs import require_scipy

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = ["nmr-1to1", "uvvis-1to2", "vant-hoff-tied", "calibration-inverse", "nmr-4-titrations", "acid-base"]
SETS = ["P1_N600", "P2_N600", "P3_N600"]
AGREEMENT = 1e-7


def searched_data(problem, values):
    """The datum of each searched point that makes output 1 meet the point's observed mean."""
    import numpy as np
    from scipy.optimize import brentq

    found = []
    for line, h, totals, conditions, observed in problem.searched:
        target = float(np.nanmean(observed[0]))
        upper = max([float(np.nanmax(problem.data.D[:, h - 1]))] +
                    [t[h - 1] for _, _, t, _, _ in problem.searched if not math.isnan(t[h - 1])])

        def miss(datum):
            d = list(totals)
            d[h - 1] = datum
            one = problem.model.data([d], [conditions], [observed])
            return float(problem.model.computed(values, one)[0][0, 0]) - target

        try:
            datum = brentq(miss, 0.0, upper, xtol=1e-20, rtol=1e-15, maxiter=200)
        except ValueError:
            datum = None  # the observation lies outside the outputs at 0 and at the largest total
        found.append({"line": line, "species": h, "observed": target, "datum": datum})
    return found


def reference(path):
    import numpy as np
    import fitting

    problem = fitting.load(path)
    best = fitting.fit(problem, "lm", tight=True)
    check = fitting.fit(problem, "trf", tight=True)
    adjustable = problem.adjustable
    spread = float(np.max(np.abs(check.values - best.values)[adjustable] / np.abs(best.values[adjustable])))
    if spread > AGREEMENT:
        raise SystemExit(f"{path}: 'lm' and 'trf' disagree by {spread:.1e} relative")
    entry = fitting.as_json(problem, best)
    entry.update(model_file=os.path.relpath(path, ROOT), model=problem.model.name,
                 freedom=best.observations - int(adjustable.sum()), trf_agreement=spread)
    if problem.searched:
        entry["searched"] = searched_data(problem, best.values)
    return entry


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.join(ROOT, "bench", "scipy", "reference"))
    args = ap.parse_args()
    require_scipy(os.path.basename(__file__))
    import scipy

    os.makedirs(args.out, exist_ok=True)
    groups = {"examples.json": [("examples", e) for e in EXAMPLES],
              "bench_sets.json": [(os.path.join("tests", "data", "bench"), s) for s in SETS]}
    for file, entries in groups.items():
        out = {"generated_by": "bench/scipy/reference.py", "scipy": scipy.__version__, "fits": {}}
        for folder, name in entries:
            entry = reference(os.path.join(ROOT, folder, name, "model.toml"))
            out["fits"][name] = entry
            values = ", ".join(f"{p} = {v:.10g} ± {s:.3g}" for p, v, s, a in
                               zip(entry["parameters"], entry["values"], entry["se"], entry["adjustable"])
                               if a)
            print(f"{name}: {values}; residual sum {entry['residual_sum']:.10g}")
        with open(os.path.join(args.out, file), "w") as f:
            json.dump(out, f, indent=1)
            f.write("\n")


if __name__ == "__main__":
    main()
