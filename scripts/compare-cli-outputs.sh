#!/usr/bin/env bash
# Runs two builds of `quellar` on the same inputs and compares, byte for byte, everything they
# print and write: for every bundled example and 600-point data set the report of `fit` with the
# four files of --out, the JSON report, an unconverged fit, `check`, `simulate` with and without
# noise, a few refused inputs (message and exit status) and the help texts.
#
#   scripts/compare-cli-outputs.sh OLD/quellar NEW/quellar
#
# Exits 0 when every output is identical, 1 and a diff otherwise.
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: $0 OLD_QUELLAR NEW_QUELLAR" >&2; exit 2; }
old="$(realpath "$1")"
new="$(realpath "$2")"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/quellar-compare-XXXXXX")"
trap '[[ -n "${KEEP:-}" ]] || rm -rf "$work"' EXIT

models=()
for m in "$source_dir"/examples/*/model.toml "$source_dir"/tests/data/bench/*/model.toml; do models+=("$m"); done

# Inputs the program refuses: each breaks one thing of the 1:1 example.
mkdir -p "$work/inputs"
example="$source_dir/examples/nmr-1to1"
cp "$example/data.csv" "$work/inputs/data.csv"
sed 's/value = 300/value = 0/' "$example/model.toml" > "$work/inputs/zero-start.toml"
sed 's/^model = .*/model = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2"/' "$example/model.toml" > "$work/inputs/unbalanced.toml"
sed 's/^formula = .*/formula = "A2*Sqrt(F1)\/D1"/' "$example/model.toml" > "$work/inputs/rejected.toml"
printf 'not = [toml\n' > "$work/inputs/bad.toml"
# A point without host divides the output by a datum of 0; e^100000 overflows at every point.
{ cat "$example/data.csv"; echo "0,0.001,7.3"; } > "$work/inputs/blank.csv"
sed 's/data.csv/blank.csv/' "$example/model.toml" > "$work/inputs/blank.toml"
sed -e 's/value = 300/value = 100000/' -e 's/^formula = "A2\*F1/formula = "Exp(A1)*F1/' "$example/model.toml" \
  > "$work/inputs/overflow.toml"
# Without [plot]: the x column is chosen from the data.
grep -v '^\[plot\]\|^x = ' "$source_dir/examples/vant-hoff-tied/model.toml" > "$work/inputs/chosen-x.toml"
cp "$source_dir/examples/vant-hoff-tied/data.csv" "$work/inputs/chosen-x.csv"
sed -i 's/file = "data.csv"/file = "chosen-x.csv"/' "$work/inputs/chosen-x.toml"

# Runs one build ($1) into $2: every case in a directory of its own, with its stdout, stderr,
# exit status and the files it wrote. The output directory is the same path for both builds,
# so that the messages naming it compare equal.
run_all() {
  local binary="$work/bin/quellar" into="$2" out="$work/out"
  mkdir -p "$into" "$work/bin"
  ln -sf "$1" "$binary"  # one path for both builds, as the help texts name it
  run() {  # run NAME ARGS...: one case
    local name="$1"; shift
    rm -rf "$out"
    local rc=0
    "$binary" "$@" > "$into/$name.stdout" 2> "$into/$name.stderr" || rc=$?
    echo "$rc" > "$into/$name.status"
    if [[ -d "$out" ]]; then mv "$out" "$into/$name.files"; fi
  }
  for m in "${models[@]}"; do
    local name; name="$(basename "$(dirname "$m")")"
    run "$name.fit" fit "$m" --out "$out"
    run "$name.json" fit "$m" --json --quiet
    run "$name.check" check "$m"
    run "$name.simulate" simulate "$m"
    run "$name.noise" simulate "$m" --noise 0.01 --seed 7 --out "$out"
  done
  run nmr.unconverged fit "$example/model.toml" --max-iterations 2 --out "$out"
  for bad in zero-start unbalanced rejected bad overflow; do
    run "refused.$bad" fit "$work/inputs/$bad.toml" --data "$work/inputs/data.csv" --out "$out"
  done
  run refused.blank fit "$work/inputs/blank.toml" --out "$out"
  run chosen-x fit "$work/inputs/chosen-x.toml" --out "$out"
  run usage fit
  for command in "" fit check simulate; do run "help.${command:-all}" $command --help; done
}

run_all "$old" "$work/old"
run_all "$new" "$work/new"
cases="$(find "$work/old" -type f | wc -l)"
if diff -r "$work/old" "$work/new"; then
  echo "identical: $cases files from each build"
else
  echo "DIFFERENT (see above)"
  exit 1
fi
