#!/usr/bin/env bash
# The include rule of the module's layers. Each folder of src/ is a layer and includes only
# its own layer and those below it:
#
#   core  <-  platform  <-  symbolic  <-  numeric  <-  api
#
# and include/quellar.h, the public header, which any layer may include and which includes
# nothing of the module. A module header is included by its layer path ("core/table.h"),
# never relative to the including file. The host program (cli/) and the examples include
# only the public header.
#
#   scripts/check-layers.sh [ROOT]     (ROOT: the source tree, by default this one)
#
# Prints every include that goes upward or outside the layers, as FILE:LINE: what, and exits
# with 1 when there is one.
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root"

layers=(core platform symbolic numeric api)
rank() {
  local i
  for i in "${!layers[@]}"; do
    if [ "${layers[$i]}" = "$1" ]; then
      echo "$i"
      return
    fi
  done
  echo -1
}

failures=0
checked=0
fail() {
  echo "$1"
  failures=$((failures + 1))
}

# The quoted and angled includes of a file, as "LINE TARGET".
includes() {
  grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]+[">]' "$1" |
    sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]+)[">].*/\1 \2/' || true
}

# ---- the layers of src/ --------------------------------------------------------------
while IFS= read -r -d '' file; do
  checked=$((checked + 1))
  rel="${file#src/}"
  layer="${rel%%/*}"
  own=$(rank "$layer")
  if [ "$rel" = "$layer" ] || [ "$own" -lt 0 ]; then
    fail "$file:1: not in a layer (src/ holds only ${layers[*]})"
    continue
  fi
  while read -r line target; do
    [ -n "$target" ] || continue
    [ "$target" != "quellar.h" ] || continue
    first="${target%%/*}"
    theirs=$(rank "$first")
    if [ "$theirs" -lt 0 ]; then
      # Not a layer path: a standard or system header, unless it names a module file.
      if [ -e "$(dirname "$file")/$target" ] || [ -e "src/$target" ]; then
        fail "$file:$line: $layer includes \"$target\" without its layer path"
      fi
    elif [ "$theirs" -gt "$own" ]; then
      fail "$file:$line: $layer includes \"$target\" (layer $first is above $layer)"
    fi
  done < <(includes "$file")
done < <(find src -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \) -print0 | sort -z)

# ---- the public header and the module's hosts ----------------------------------------
while IFS= read -r -d '' file; do
  checked=$((checked + 1))
  while read -r line target; do
    [ -n "$target" ] || continue
    if [ -e "src/$target" ] && [ ! -e "$(dirname "$file")/$target" ]; then
      fail "$file:$line: includes the module's internal \"$target\" (only include/ is public)"
    fi
  done < <(includes "$file")
done < <(find include cli examples -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \) -print0 2>/dev/null | sort -z)

if [ "$failures" -gt 0 ]; then
  echo "layers: $failures include(s) against the layer rule in $checked files"
  exit 1
fi
echo "layers: $checked files follow the layer rule (${layers[*]})"
