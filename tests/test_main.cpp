// The test binary's main: after every test, the module goes back to what a freshly loaded
// library has and the thread's floating-point environment to what the process began with,
// so that the whole binary run as one process gives what a process per test gives.
#include "api/entry.h"

#include <gtest/gtest.h>

#include <cfenv>

namespace {

class FreshModule : public ::testing::EmptyTestEventListener {
 public:
  FreshModule() { std::fegetenv(&start_); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    quellar::ResetModuleState();
    std::fesetenv(&start_);
  }

 private:
  std::fenv_t start_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshModule);
  return RUN_ALL_TESTS();
}
