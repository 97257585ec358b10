#!/usr/bin/env bash
# The interface suite (tests/host, the tests that drive the module only as a host does) on
# the builds these machines can run only under an emulator:
#   wine64     the 64-bit Windows build (x86_64-w64-mingw32): the Windows code of the module,
#              oleaut32's strings, the file calls on UTF-16 names, the module's own e^x and b^e;
#   qemu-i386  the 32-bit Linux build (-m32): the 32-bit calling convention and the 12-byte
#              long double of i386.
# (The 32-bit Windows DLL itself cannot run here: the kernel runs no 32-bit program, so
# neither can wine; scripts/windows-dll.sh checks it without running it.)
#
#   scripts/emulated-tests.sh [wine64|qemu-i386]...     (default: both)
#
# Each build goes to build-<name>, and ctest runs each test in a process of its own.
# JOBS (default 4) sets the parallelism of the builds and of ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-4}"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(wine64 qemu-i386)

run() {  # run NAME TOOLCHAIN
  local name="$1" toolchain="$2" build="$root/build-$1" start
  start=$(date +%s)
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$jobs" --target quellar_interface_tests
  ctest --test-dir "$build" -j"$jobs" --output-on-failure
  echo "emulated-tests: $name took $(($(date +%s) - start)) s"
}

for target in "${targets[@]}"; do
  case "$target" in
    wine64)
      # A wine prefix of the build's own, made on its first use; no debug output.
      # Without a display, the offer to install Mono and Gecko into a new prefix can wait
      # forever: neither is needed. The prefix is made alone, before the test discovery and
      # the parallel tests use it (several wine processes making one prefix at once hang).
      export WINEPREFIX="$root/build-wine64/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
      mkdir -p "$WINEPREFIX"
      if [ ! -f "$WINEPREFIX/system.reg" ]; then
        /usr/lib/wine/wine64 wineboot --init
        /usr/lib/wine/wineserver -w
      fi
      run wine64 toolchain-x86_64-w64-mingw32.cmake
      ;;
    qemu-i386) run qemu-i386 toolchain-i686-linux.cmake ;;
    *)
      echo "emulated-tests: unknown target $target (wine64 or qemu-i386)" >&2
      exit 2
      ;;
  esac
done
