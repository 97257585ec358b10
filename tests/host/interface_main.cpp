// The interface suite's main. The suite is linked against the shared library itself, which
// a process cannot reload: ctest runs each test in a process of its own, so that each finds
// the library as a host that has just loaded it finds it.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  // A crash ends the test with its status instead of waiting on a dialog.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
