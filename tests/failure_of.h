// Code of the aborting failure that a piece of module code raises, for tests that drive
// the internals directly (the exported functions report it as their return value).
#pragma once

#include "core/failure.h"

namespace qtest {

// Runs `body` and returns the code of the failure it raised, 0 when it completed.
template <class F>
int FailureOf(F&& body) {
  try {
    body();
  } catch (const quellar::Abort& a) {
    return a.code;
  }
  return 0;
}

}  // namespace qtest
