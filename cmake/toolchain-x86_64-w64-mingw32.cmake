# Cross-build for 64-bit Windows: a test vehicle for the Windows code of the module, whose
# tests run under wine64. Not a drop-in for Win32 hosts (its VARIANT is 24 bytes, and
# __stdcall means nothing on x86-64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(QUELLAR_DLLTOOL x86_64-w64-mingw32-dlltool)
find_program(QUELLAR_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(QUELLAR_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUELLAR_WINE64})
endif()
