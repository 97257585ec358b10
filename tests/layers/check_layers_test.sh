#!/usr/bin/env bash
# scripts/check-layers.sh on a copy of the tree: the tree as it is passes, and each include
# planted against the rule below fails the check, which names the file and the line.
set -uo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
copy() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  cp -r "$source_dir/src" "$source_dir/include" "$source_dir/cli" "$source_dir/examples" "$work/tree/"
}
check() {
  bash "$source_dir/scripts/check-layers.sh" "$work/tree" > "$work/out" 2>&1
}

copy
if check; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAIL: the tree as it is"
  cat "$work/out"
fi

# file | line to append | what the check must print
while IFS='|' read -r file plant expected; do
  copy
  if [ ! -f "$work/tree/$file" ]; then
    failed=$((failed + 1))
    echo "FAIL: no file $file to plant $plant in"
    continue
  fi
  printf '%s\n' "$plant" >> "$work/tree/$file"
  line=$(wc -l < "$work/tree/$file")
  if check; then
    failed=$((failed + 1))
    echo "FAIL: $file with $plant passes the check"
  elif ! grep -qF "$file:$line: $expected" "$work/out"; then
    failed=$((failed + 1))
    echo "FAIL: $file with $plant: no \"$file:$line: $expected\" in"
    cat "$work/out"
  else
    passed=$((passed + 1))
  fi
done <<'CASES'
src/symbolic/simplify.cpp|#include "numeric/solver.h"|symbolic includes "numeric/solver.h"
src/symbolic/text.h|#include "api/entry.h"|symbolic includes "api/entry.h"
src/numeric/linalg.cpp|#include <api/blocks.h>|numeric includes "api/blocks.h"
src/core/table.h|#include "platform/fpenv.h"|core includes "platform/fpenv.h"
src/core/state.cpp|#include "state.h"|core includes "state.h" without its layer path
src/platform/variant.cpp|#include "../symbolic/text.h"|platform includes "../symbolic/text.h" without its layer path
cli/main.cpp|#include "symbolic/text.h"|includes the module's internal "symbolic/text.h"
include/quellar.h|#include "core/real.h"|includes the module's internal "core/real.h"
CASES

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
