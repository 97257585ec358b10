#!/usr/bin/python3
"""Times scipy.optimize.least_squares on the three 600-point benchmark data sets, in process.

    /usr/bin/python3 bench/scipy/bench_fits.py [--repeats 7] [--json FILE] [--sets P1_N600,...]

Each set is fitted from its model file's start with the analytic Jacobian (models.py), by 'trf'
(least_squares' default) and 'lm' at least_squares' default tolerances, and once more by 'lm'
with xtol = ftol = gtol = 1e-15 as the reference minimum. The time of a fit is the median of
the repeats, excluding the interpreter's start and the reading of the files; it includes the
standard errors. The table gives, per fit, the median time, the evaluations, the residual sum
and the largest distance of a value from the reference minimum in standard errors; the JSON
holds the values and standard errors too.
"""
import argparse
import json
import os
import sys

from needs import require_scipy

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SETS = ["P1_N600", "P2_N600", "P3_N600"]
METHODS = [("trf", False), ("lm", False), ("lm", True)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeats", type=int, default=7)
    ap.add_argument("--json", help="write the results here")
    ap.add_argument("--sets", default=",".join(SETS))
    args = ap.parse_args()
    require_scipy(os.path.basename(__file__))
    import numpy as np
    import fitting

    results = {}
    print(f"{'set':9} {'method':9} {'median ms':>10} {'nfev':>5} {'njev':>5} {'residual sum':>22} {'|dx|/SE':>8}")
    for name in args.sets.split(","):
        problem = fitting.load(os.path.join(ROOT, "tests", "data", "bench", name, "model.toml"))
        runs = {}
        for method, tight in METHODS:
            seconds, r = fitting.median_time(problem, method, args.repeats, tight)
            runs[r.method] = (seconds, r)
        reference = runs["lm-tight"][1]
        adjustable = problem.adjustable
        results[name] = {}
        for key, (seconds, r) in runs.items():
            distance = float(np.max(np.abs(r.values - reference.values)[adjustable] / reference.se[adjustable]))
            print(f"{name:9} {key:9} {seconds * 1e3:10.2f} {r.nfev:5d} {r.njev:5d} {r.residual_sum:22.15e} "
                  f"{distance:8.1e}")
            entry = fitting.as_json(problem, r)
            entry.update(seconds=seconds, repeats=args.repeats, distance_in_se=distance)
            results[name][key] = entry
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"python": sys.version.split()[0], "numpy": np.__version__,
                       "scipy": __import__("scipy").__version__, "sets": results}, f, indent=1)


if __name__ == "__main__":
    main()
