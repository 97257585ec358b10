#!/usr/bin/python3
"""scipy's least_squares on the certified nonlinear regression problems (tests/data/nist and
the shared set beside the repository), from both certified starts.

    /usr/bin/python3 bench/scipy/nist.py [--dir DIR] [--json FILE]

Every problem is fitted with the analytic Jacobian of nist_models.py, xtol = ftol = gtol = 1e-15
and least_squares' default evaluation limit, by 'lm' and by 'trf' (each with unit and with
Jacobian scaling), and by 'lm' with a two-point finite-difference Jacobian. The score of a fit is
the log relative error, the number of significant digits that agree with the certified value,
-log10(|b - c| / |c|), taken as the minimum over the parameters, from 0 to 11 (the certified
values carry 11 digits). A problem counts when it reaches 6 digits.
"""
import argparse
import glob
import json
import math
import os
import re

from needs import require_scipy

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The set of problems the module's own tests use (tests/data/nist).
TESTED_DIR = os.path.join(ROOT, "tests", "data", "nist")
SHARED_DIR = os.path.join(ROOT, "..", "shared", "data", "nist")
DIGITS = 11.0
ENOUGH = 6.0

# name: (method, Jacobian, x_scale)
CONFIGURATIONS = {
    "lm": ("lm", "analytic", 1.0),
    "lm-jac": ("lm", "analytic", "jac"),
    "trf": ("trf", "analytic", 1.0),
    "trf-jac": ("trf", "analytic", "jac"),
    "lm-fd": ("lm", "2-point", 1.0),
}

_NUMBER = r"[-+]?\d*\.?\d+(?:[eE][-+]?\d+)?"
_PARAMETER = re.compile(rf"^\s*b(\d+)\s*=\s*({_NUMBER})\s+({_NUMBER})\s+({_NUMBER})\s+({_NUMBER})")


def read_problem(path):
    """Starts, certified values, certified residual sum of squares and the data (response
    first) of a certified problem file."""
    starts, certified, rows, in_data, rss = [[], []], [], [], False, math.nan
    with open(path) as f:
        for line in f:
            m = _PARAMETER.match(line)
            r = re.match(rf"^Residual Sum of Squares:\s+({_NUMBER})", line)
            if m and not in_data:
                starts[0].append(float(m.group(2)))
                starts[1].append(float(m.group(3)))
                certified.append(float(m.group(4)))
            elif r:
                rss = float(r.group(1))
            elif re.match(r"^Data:\s+y", line):
                in_data = True
            elif in_data and line.strip():
                rows.append([float(v) for v in line.split()])
    return starts, certified, rss, rows


def observations(name, rows):
    """Predictor(s) and response of a problem (Nelson's response is log y)."""
    import numpy as np

    data = np.array(rows)
    y = np.log(data[:, 0]) if name == "Nelson" else data[:, 0]
    return (data[:, 1:] if data.shape[1] > 2 else data[:, 1]), y


def consistent(name, certified, rss, rows):
    """Whether the certified values give the certified residual sum of squares, to the
    rounding of their 11 digits (a file whose values do not is flagged, not corrected)."""
    import numpy as np
    import nist_models

    x, y = observations(name, rows)
    r = nist_models.MODELS[name](np.array(certified), x)[0] - y
    return abs(float(r @ r) - rss) <= 1e-6 * rss + 1e-12 * float(y @ y)


def lre(values, certified):
    """Digits in common with the certified values, the least over the parameters."""
    worst = DIGITS
    for b, c in zip(values, certified):
        if not math.isfinite(b):
            return 0.0
        digits = DIGITS if b == c else -math.log10(abs(b - c) / abs(c))
        worst = min(worst, max(0.0, min(DIGITS, digits)))
    return worst


def fit(name, start, rows, configuration):
    import numpy as np
    from scipy.optimize import least_squares
    import nist_models

    x, y = observations(name, rows)
    model = nist_models.MODELS[name]
    method, jacobian, scale = CONFIGURATIONS[configuration]
    with np.errstate(all="ignore"):
        try:
            sol = least_squares(lambda b: model(b, x)[0] - y, np.array(start, dtype=float),
                                jac=(lambda b: model(b, x)[1]) if jacobian == "analytic" else jacobian,
                                method=method, x_scale=scale, xtol=1e-15, ftol=1e-15, gtol=1e-15)
            return [float(v) for v in sol.x], int(sol.nfev), sol.status
        except (ValueError, np.linalg.LinAlgError) as e:
            return [math.nan] * len(start), 0, str(e)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dir", help="folder of problem files (default: the shared set, else tests/data/nist)")
    ap.add_argument("--json", help="write the scores here")
    args = ap.parse_args()
    require_scipy(os.path.basename(__file__))

    folder = args.dir or (SHARED_DIR if os.path.isdir(SHARED_DIR) else TESTED_DIR)
    tested = {os.path.basename(p)[:-4] for p in glob.glob(os.path.join(TESTED_DIR, "*.dat"))}
    names = sorted(os.path.basename(p)[:-4] for p in glob.glob(os.path.join(folder, "*.dat")))
    scores, flagged = {}, []
    header = "".join(f" {c + ' s' + str(s):>10}" for c in CONFIGURATIONS for s in (1, 2))
    print(f"{'problem':10} {'tested':6}{header}")
    for name in names:
        starts, certified, rss, rows = read_problem(os.path.join(folder, name + ".dat"))
        scores[name] = {"tested": name in tested, "certified": certified,
                        "certified_consistent": consistent(name, certified, rss, rows)}
        if not scores[name]["certified_consistent"]:
            flagged.append(name)
        line = f"{name:10} {'yes' if name in tested else 'no':6}"
        for c in CONFIGURATIONS:
            for s in (1, 2):
                values, nfev, status = fit(name, starts[s - 1], rows, c)
                digits = lre(values, certified)
                scores[name][f"{c} start {s}"] = {"digits": digits, "values": values, "nfev": nfev, "status": status}
                line += f" {digits:10.1f}"
        print(line)

    for name in flagged:
        print(f"note: {name}: the certified values of the file do not give its certified residual sum of squares")
    print(f"\nproblems reaching {ENOUGH:g} digits (of {len(tested & set(names))} tested, {len(names)} in all):")
    summary = {}
    for c, (method, jacobian, scale) in CONFIGURATIONS.items():
        for s in (1, 2):
            key = f"{c} start {s}"
            good = [n for n in names if scores[n][key]["digits"] >= ENOUGH]
            summary[key] = {"tested": sum(n in tested for n in good), "all": len(good),
                            "missed_tested": [n for n in names if n in tested and n not in good]}
            print(f"  {method:3} {jacobian:8} x_scale={scale!s:3} start {s}: {summary[key]['tested']:2} tested, "
                  f"{summary[key]['all']:2} in all; tested ones missed: {', '.join(summary[key]['missed_tested']) or '-'}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"folder": os.path.abspath(folder), "summary": summary, "problems": scores}, f, indent=1)


if __name__ == "__main__":
    main()
