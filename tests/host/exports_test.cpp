// The shared library as a host loads it: its exports, and a load that leaves the host's
// floating-point control as it was.
#include "test_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

using namespace qtest;

namespace {

// What every build exports: the four entry points and the message of the last failure.
const char* const kEntries[] = {"Calcul_initial", "Changement_parametres", "Calcul_final", "Fin",
                                "Quellar_LastFailure"};
#ifdef _WIN32
// The DLL exports those five only: the strings are the system's, and the rest stays inside.
const char* const kAbsent[] = {"Quellar_LastFailureInfo", "SysAllocString", "SysFreeString", "VariantClear",
                               "_Calcul_initial@16", "Calcul_initial@16"};
#else
// The Linux library adds the context of a failure and its own strings.
const char* const kMore[] = {"Quellar_LastFailureInfo", "SysAllocString", "SysAllocStringLen", "SysFreeString",
                             "SysStringLen", "VariantInit", "VariantClear"};
#endif

}  // namespace

TEST(SharedLibrary, ExportsItsFunctionsAndNothingOfItsInternals) {
  LoadedLibrary library(LibraryPath());
  for (const char* name : kEntries) EXPECT_NE(library.Symbol(name), nullptr) << name;
#ifdef _WIN32
  for (const char* name : kAbsent) EXPECT_EQ(library.Symbol(name), nullptr) << name;
#else
  for (const char* name : kMore) EXPECT_NE(library.Symbol(name), nullptr) << name;
  // Nothing of the module's namespace is visible.
  std::string command = "nm -D --defined-only '" + LibraryPath() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> functions;
  std::string internals;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char address[64], type[8], name[512];
    if (std::sscanf(line, "%63s %7s %511s", address, type, name) != 3) continue;
    if (std::string(type) == "T") functions.insert(name);
    if (std::string(name).find("quellar") != std::string::npos) internals += std::string(name) + " ";
  }
  EXPECT_EQ(pclose(pipe), 0);
  for (const char* name : kEntries) EXPECT_EQ(functions.count(name), 1u) << name;
  EXPECT_EQ(internals, "");
#endif
}

TEST(SharedLibrary, LoadingAndCallingLeaveTheHostControlWords) {
  FpControlScope host(kUnusualHostFp);
  FpControl before = ReadFpControl();
  LoadedLibrary library(LibraryPath());
  FpControl after = ReadFpControl();
  EXPECT_EQ(after.x87, before.x87);
  EXPECT_EQ(after.mxcsr, before.mxcsr);

  HostModel m;
  m.entries = library.entries();
  m.model = "F1";
  m.species = {{"D1", ""}};
  m.outputs = {"F1"};
  m.points = {Point('Y', {1.0}, {{1.0}})};
  CallResult r = m.CalculInitial();
  EXPECT_EQ(r.code, 0) << r.failure;
  EXPECT_EQ(m.Fin().code, 0);
  EXPECT_FALSE(FileExists(m.file));
  m.Set<int16_t>(QR_NSORTIES, -1);
  r = m.CalculInitial();
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.failure.find("NSorties = -1"), std::string::npos) << r.failure;
  after = ReadFpControl();
  EXPECT_EQ(after.x87, kUnusualHostFp.x87);
  EXPECT_EQ(after.mxcsr & 0xFFC0u, kUnusualHostFp.mxcsr & 0xFFC0u);
}
