# Cross-build for 32-bit Windows: Quellar_32.dll, the product for Win32 hosts.
# MinGW-w64 with the POSIX thread model (std::thread and std::mutex); the C++ and GCC
# runtimes are linked statically, so that the DLL needs only the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Doubles in SSE registers as on x86-64 (no excess precision); the module's reals are x87.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
set(QUELLAR_DLLTOOL i686-w64-mingw32-dlltool)
# Only for running a test program under an emulator: 32-bit Windows programs cannot run on
# a kernel without 32-bit support.
