// The limits of a formula (quellar.h): the longest text and the deepest nesting that the
// module takes answer at once, on a host thread with a 1 MB stack; the first ones beyond
// fail the call with the range error that names the formula; and the formulas whose
// preparation used to run for minutes (issue 14) are refused within the same bounds.
#include "host/fit_support.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace qtest {
namespace {

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// The stack of a host thread on Windows: 1 MB. AddressSanitizer pads every frame with guard
// zones, so a sanitized build gets four times as much for the same depth of calls.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kSmallStack = size_t{4} << 20;
#else
constexpr size_t kSmallStack = size_t{1} << 20;
#endif

// Runs `body` on a new thread whose stack is kSmallStack.
void OnSmallStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kSmallStack), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
}

// A 1:1 binding model whose formula of one kind is replaced by `formula`.
enum class Slot { kModel, kOutput, kTotal, kTie };

void Binding(HostModel& m, Slot slot, const std::string& formula) {
  m.model = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)";
  m.species = {{"D1", ""}, {"D2", ""}};
  m.parameters = {Param(1000), Param(7.0), Param(8.0)};
  m.outputs = {"A2*F1/D1 + A3*A1*F1*F2/D1"};
  if (slot == Slot::kModel) m.model = formula;
  if (slot == Slot::kOutput) m.outputs = {formula};
  if (slot == Slot::kTotal) m.species[1].total = formula;
  if (slot == Slot::kTie) m.parameters[2] = Param(8.0, 0, "", formula);
  for (int k = 1; k <= 4; ++k) m.points.push_back(Point('Y', {0.004, 0.001 * k}, {{7.2 + 0.2 * k}}));
}

struct Outcome {
  CallResult result;
  int16_t status = 0;
  double seconds = 0;
};

// Calcul_initial of the binding model with `formula`, on a thread with a 1 MB stack.
Outcome InitialOnSmallStack(Slot slot, const std::string& formula) {
  Outcome out;
  OnSmallStack([&] {
    HostModel m;
    Binding(m, slot, formula);
    m.Build();
    const auto start = std::chrono::steady_clock::now();
    out.result = m.CalculInitial();
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.status = m.Status();
  });
  return out;
}

// Groups nested `depth` deep around F1: «((…(F1)…))».
std::string Nested(int depth) { return Repeat("(", depth) + "F1" + Repeat(")", depth); }

// A formula of exactly `length` characters that the module takes: sums of products in
// groups of a few hundred slots each, multiplied, and blanks to make up the length.
std::string LongFormula(size_t length) {
  std::string f;
  const std::string group = "(" + Repeat("A2*F1+A3*F2+", 30) + "A1)";
  while (f.size() + group.size() + 1 < length) f += (f.empty() ? "" : "*") + group;
  return f + std::string(length - f.size(), ' ');
}

TEST(FormulaLimits, DeepestAndLongestFormulasAnswerAndTheFirstBeyondAreRefused) {
  ASSERT_EQ(LongFormula(QUELLAR_MAX_FORMULA_LENGTH).size(), size_t{QUELLAR_MAX_FORMULA_LENGTH});
  struct Case {
    const char* what;
    Slot slot;
    std::string formula;
    bool accepted;
    std::string failure;  // of a refused one
  };
  // A refused formula is quoted by its first 80 characters.
  const std::string tooDeep = Nested(QUELLAR_MAX_FORMULA_DEPTH + 1).substr(0, 80) + "...\": range error: formula groups nested 65 deep, more than 64";
  const Case cases[] = {
      {"deepest output", Slot::kOutput, Nested(QUELLAR_MAX_FORMULA_DEPTH), true, ""},
      {"output one level deeper", Slot::kOutput, Nested(QUELLAR_MAX_FORMULA_DEPTH + 1), false,
       "Calcul_initial: output formula 1 \"" + tooDeep},
      {"deepest function arguments in a tie", Slot::kTie, Repeat("Srt(", QUELLAR_MAX_FORMULA_DEPTH) + "A1" +
       Repeat(")", QUELLAR_MAX_FORMULA_DEPTH), true, ""},
      {"deepest model text", Slot::kModel, Nested(QUELLAR_MAX_FORMULA_DEPTH) + " + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)",
       true, ""},
      {"model text one level deeper", Slot::kModel,
       Nested(QUELLAR_MAX_FORMULA_DEPTH + 1) + " + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)", false,
       "Calcul_initial: model text \"" + tooDeep},
      {"longest output", Slot::kOutput, LongFormula(QUELLAR_MAX_FORMULA_LENGTH), true, ""},
      {"output one character longer", Slot::kOutput, LongFormula(QUELLAR_MAX_FORMULA_LENGTH + 1), false,
       "range error: formula text of more than 4096 characters"},
      {"longest total", Slot::kTotal, "D2" + std::string(QUELLAR_MAX_FORMULA_LENGTH - 2, ' '), true, ""},
      {"total one character longer", Slot::kTotal, "D2" + std::string(QUELLAR_MAX_FORMULA_LENGTH - 1, ' '), false,
       "total of species 2 \"D2"},
      // The deepest recursion of an evaluation: a total that reaches itself through Tt, as
      // deep in function arguments as the module takes, evaluated until the list
      // operations' own limit ends it.
      {"total reaching itself, deepest", Slot::kTotal,
       Repeat("Srt(", QUELLAR_MAX_FORMULA_DEPTH - 1) + "Tt(2)" + Repeat(")", QUELLAR_MAX_FORMULA_DEPTH - 1), false,
       "range error: species formulas nested deeper than"},
      // What issue 14 found: each ran for tens of seconds, or overflowed the stack.
      {"8000 nested groups", Slot::kOutput, Nested(8000), false, "formula text of more than 4096 characters"},
      {"Srt nested 2000 deep", Slot::kOutput, Repeat("Srt(", 2000) + "F1" + Repeat(")", 2000), false,
       "formula text of more than 4096 characters"},
      {"a group of 100,000 characters", Slot::kOutput, "(" + Repeat("F1+", 33333) + "F1)", false,
       "formula text of more than 4096 characters"},
      {"Exp nested 80 deep in the model text", Slot::kModel,
       Repeat("Exp(", 80) + "F1" + Repeat(")", 80) + " + F2 - D1*Ln(F1) - D2*Ln(F2)", false,
       "nested 80 deep"},
      // Within the limits of length and depth, a formula whose preparation would copy and
      // scan more than the module allows: every power of F1 merged into one, its exponent
      // simplified again at each merge.
      {"preparation beyond the work allowed", Slot::kOutput, Repeat("F1^(A1)*", 500) + "F1", false,
       "range error: the formulas of the model need more work than the module allows"},
      {"Exp nested 20 deep in the model text", Slot::kModel,
       Repeat("Exp(", 20) + "F1" + Repeat(")", 20) + " + F2 - D1*Ln(F1) - D2*Ln(F2)", false,
       "derivative of the model text by Fa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome out = InitialOnSmallStack(c.slot, c.formula);
    std::printf("  %-40s %s in %.4f s\n", c.what, out.result.code == 0 ? "accepted" : "refused", out.seconds);
    if (c.accepted) {
      EXPECT_EQ(out.result.code, 0) << out.result.failure;
      EXPECT_EQ(out.status, 0);
    } else {
      EXPECT_EQ(out.result.code, QUELLAR_RANGE_ERROR);
      EXPECT_NE(out.result.failure.find(c.failure), std::string::npos) << out.result.failure;
    }
  }
}

}  // namespace
}  // namespace qtest
