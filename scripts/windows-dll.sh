#!/usr/bin/env bash
# Cross-builds Quellar_32.dll for 32-bit Windows (i686-w64-mingw32) and checks it without
# running it (these machines cannot run 32-bit code):
#   - it exports exactly Calcul_initial, Changement_parametres, Calcul_final, Fin and
#     Quellar_LastFailure, by these plain names;
#   - it imports from KERNEL32, msvcrt and OLEAUT32 only;
#   - each entry point is __stdcall: every return in it removes its arguments (ret $16, $8,
#     $8, $4; a plain ret for Quellar_LastFailure, which takes none);
#   - a C host that declares the functions __stdcall links against the import library and
#     imports them by their plain names.
#
#   scripts/windows-dll.sh [BUILD_DIR]      (default: build-win32)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-win32}"
jobs="${JOBS:-4}"
target=i686-w64-mingw32

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELLAR_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target Quellar_32
dll="$build/bin/Quellar_32.dll"
lib="$build/bin/Quellar_32.lib"

failures=0
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    echo "ok   $1: $3"
  else
    echo "FAIL $1: expected [$2], found [$3]"
    failures=$((failures + 1))
  fi
}

headers="$("$target-objdump" -p "$dll")"
exports="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort | xargs)"
check "exports" "Calcul_final Calcul_initial Changement_parametres Fin Quellar_LastFailure" "$exports"
imports="$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | sort | xargs)"
check "imports" "kernel32.dll msvcrt.dll oleaut32.dll" "$imports"
check "file name" "Quellar_32.dll" "$(basename "$dll")"

# The returns of each entry point, found by its decorated symbol, whose address must be the
# exported one (ImageBase + the export's RVA).
image_base="$(sed -n 's/^ImageBase\s*//p' <<<"$headers")"
symbols="$("$target-nm" -n "$dll")"
export_rva() {  # the RVA the export table gives the name $1
  local ordinal
  ordinal="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | awk -v n="$1" '$NF == n { gsub(/[^0-9]/, "", $2); print $2 }')"
  sed -n '/^Export Address Table --/,/^$/p' <<<"$headers" | awk -v o="$ordinal" '$1 == "[" && $2 == o "]" { print $5 } $1 ~ /^\[/ && $1 == "[" o "]" { print $4 }'
}
for entry in Calcul_initial@16 Changement_parametres@8 Calcul_final@8 Fin@4 Quellar_LastFailure@0; do
  name="${entry%@*}"
  bytes="${entry#*@}"
  address="$(awk -v s="_$entry" '$3 == s && $2 == "T" { print $1 }' <<<"$symbols")"
  rva="$(export_rva "$name")"
  check "$name exported at _$entry" "$(printf %x "$((16#${address:-0}))")" "$(printf %x "$((16#$image_base + 16#${rva:-0}))")"
  # From the entry point to the next symbol at a higher address.
  end="$(awk -v a="$address" 'NF == 3 && $1 > a { print $1; exit }' <<<"$symbols")"
  returns="$("$target-objdump" -d --no-show-raw-insn --start-address="0x$address" --stop-address="0x$end" "$dll" |
    awk '$2 == "ret" || $2 == "retl" { print $2 ($3 == "" ? "" : " " $3) }' | sort -u | xargs)"
  if [ "$bytes" = 0 ]; then want="ret"; else want="ret \$0x$(printf '%x' "$bytes")"; fi
  check "$name returns" "$want" "$returns"
done

# The C host, linked against the import library.
host_dir="$build/stdcall-host"
mkdir -p "$host_dir"
"$target-gcc" -std=c11 -Wall -Wextra -Werror -o "$host_dir/stdcall_host.exe" "$root/tests/windows/stdcall_host.c" "$lib"
host_imports="$("$target-objdump" -p "$host_dir/stdcall_host.exe" | sed -n '/DLL Name: Quellar_32.dll/,/^$/p' | awk 'NF >= 2 && $1 ~ /^[0-9a-f]+$/ { print $NF }' | sort | xargs)"
check "C host imports from Quellar_32.dll" "Calcul_final Calcul_initial Changement_parametres Fin Quellar_LastFailure" "$host_imports"

if [ "$failures" -ne 0 ]; then
  echo "windows-dll: $failures check(s) failed"
  exit 1
fi
echo "windows-dll: every check passed ($dll)"
