// Quellar_SetThreads: the thread count of the computing entry points (numeric/threads.h).
#include "numeric/threads.h"
#include "quellar.h"

extern "C" int Quellar_SetThreads(int n) {
  using namespace quellar;
  if (n >= 0) SetThreadSetting(n);
  return ThreadCount();
}
