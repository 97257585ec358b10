#!/usr/bin/env bash
# Rewrites the include lines of tests/ and bench/ from the module's old folders (src/host/)
# to its layers (core/, platform/, symbolic/, numeric/, api/). Idempotent: run it again
# after merging a branch that was written against the old folders.
#   scripts/relayout-includes.sh [DIR...]   (default: tests bench)
set -euo pipefail
cd "$(dirname "$0")/.."

dirs=("$@")
[ ${#dirs[@]} -gt 0 ] || dirs=(tests bench)

# Only the old module headers are rewritten: "host/test_host.h" and "host/fit_support.h" are
# the test host's own (tests/host/), found through the tests' include directory.
find "${dirs[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 sed -i -E \
    -e 's|#include "host/model\.h"|#include "core/state.h"|' \
    -e 's|#include "host/failure\.h"|#include "core/failure.h"|' \
    -e 's|#include "host/real\.h"|#include "core/real.h"|' \
    -e 's|#include "host/table\.h"|#include "core/table.h"|' \
    -e 's|#include "host/records\.h"|#include "api/blocks.h"|' \
    -e 's|#include "host/entry\.h"|#include "api/entry.h"|' \
    -e 's|#include "host/pointfile\.h"|#include "api/pointfile.h"|' \
    -e 's|#include "host/replicates\.h"|#include "numeric/statistics.h"|'
