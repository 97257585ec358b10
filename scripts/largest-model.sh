#!/usr/bin/env bash
# The largest model the module's limits allow, fitted through quellar: 12 species, 30
# parameters, 12 outputs of 6 replicates each, 600 points, and 32760 observations (the module
# counts at most 32767 in 16 bits, so not every one of the 43200 places holds one: the first
# 1980 point-outputs have six, the others four). Writes the model, simulates its data with
# `quellar simulate` (seeded noise), fits it under /usr/bin/time -v and prints the time and the
# peak memory.
#
#   scripts/largest-model.sh [BUILD_DIR [OUT_DIR]]    (defaults: build, BUILD_DIR/largest-model)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
out="${2:-$build/largest-model}"
mkdir -p "$out"

# Host F1 binds each of the 11 guests F2..F12 (A1..A11); seven pairs of guests bind each other
# (A12..A18). Output o is the free fraction of species o times A(18+o).
/usr/bin/python3 - "$out" <<'PY'
import random, sys
out = sys.argv[1]
pairs = [(2, 3), (4, 5), (6, 7), (8, 9), (10, 11), (12, 2), (3, 4)]
terms = [f"F{s}" for s in range(1, 13)]
terms += [f"A{g - 1}*F1*F{g}" for g in range(2, 13)]
terms += [f"A{11 + k}*F{a}*F{b}" for k, (a, b) in enumerate(pairs, 1)]
model = " + ".join(terms) + "".join(f" - D{s}*Ln(F{s})" for s in range(1, 13))
true = [1000 + 200 * k for k in range(11)] + [500] * 7 + [1.0 + k for k in range(12)]
lines = ['title = "The largest model: 12 species, 30 parameters, 12 outputs of 6 replicates, 600 points"',
         f'model = "{model}"']
for s in range(1, 13):
    lines += ["[[species]]", f'label = "s{s}"', f'total = "D{s}"']
for p, v in enumerate(true, 1):
    lines += ["[[parameter]]", f'label = "p{p}"', f"value = {v * 1.2:g}"]
outputs = [f"A{18 + o}*F{o}/D{o}" for o in range(1, 13)]
for o, f in enumerate(outputs, 1):
    lines += ["[[output]]", f'label = "y{o}"', f'formula = "{f}"', "replicates = 6"]
lines += ["[settings]", "relative_tolerance = 1e-10", "[data]", 'file = "data.csv"']
open(f"{out}/model.toml", "w").write("\n".join(lines) + "\n")
truth = [l if not l.startswith("value = ") else l for l in lines]
random.seed(12)
rows = [",".join(f"s{s}" for s in range(1, 13))]
for k in range(600):
    rows.append(",".join(["0.001"] + [f"{random.uniform(0, 3e-3):.6g}" for _ in range(11)]))
open(f"{out}/design.csv", "w").write("\n".join(rows) + "\n")
# The model with the true constants, to simulate the data from.
sim = [l for l in lines]
i = 0
for j, l in enumerate(sim):
    if l.startswith("value = "):
        sim[j] = f"value = {true[i]:g}"; i += 1
open(f"{out}/truth.toml", "w").write("\n".join(sim).replace('file = "data.csv"', 'file = "design.csv"') + "\n")
PY
"$build/bin/quellar" simulate "$out/truth.toml" --noise 0.002 --seed 14 --out "$out/sim" >/dev/null
/usr/bin/python3 - "$out" <<'PY'
import csv, sys
out = sys.argv[1]
rows = list(csv.reader(open(f"{out}/sim/data.csv")))
header, pair = rows[0], 0
for row in rows[1:]:
    for o in range(1, 13):
        pair += 1
        if pair > 1980:
            for r in (5, 6):
                row[header.index(f"y{o}_{r}")] = ""
csv.writer(open(f"{out}/data.csv", "w", newline="")).writerows(rows)
PY
rm -r "$out/sim"
/usr/bin/time -v "$build/bin/quellar" fit "$out/model.toml" --quiet --out "$out/fit" >"$out/report.txt" 2>"$out/time.txt" || true
sed -n 's/^\tElapsed (wall clock) time.*: /elapsed /p; s/^\tMaximum resident set size (kbytes): /peak RSS kB /p; s/^\tUser time (seconds): /user s /p; s/^\tExit status: /exit status /p' "$out/time.txt"
grep -E "fit   |converged|all points solved|residual variance" "$out/report.txt" || true
