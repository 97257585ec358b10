// The table of the formula language: its order and consistency, and every site that reads
// it (preparation, display, compiler, differentiator) taking each function from it.
#include "symbolic/compil_record.h"
#include "symbolic/differentiate.h"
#include "symbolic/formula.h"
#include "symbolic/language.h"
#include "symbolic/text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace quellar;

namespace {

std::string Ascii(std::u16string_view t) { return ToUtf8(Text(t)); }

char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

TEST(Language, FunctionTableIsSortedAndConsistent) {
  std::set<Op> ops;
  for (size_t i = 0; i < kFunctionCount; ++i) {
    const Function& f = kFunctions[i];
    SCOPED_TRACE(Ascii(f.code));
    ASSERT_EQ(f.code.size(), 2u);
    if (i > 0) {
      EXPECT_LT(kFunctions[i - 1].code, f.code);  // sorted, each code once
    }
    EXPECT_EQ(FunctionOfCode(f.code[0], f.code[1]), &f);
    ASSERT_GE(f.user.size(), 2u);
    EXPECT_EQ(f.user[0], f.code[0]);  // preparation keeps the first letter
    EXPECT_TRUE(ops.insert(f.op).second);
    // A list function is written as its code, takes a list operand and has no rule of its
    // own; any other takes one value and gives a value.
    const OpInfo& op = kOps[f.op];
    if (f.list) {
      EXPECT_EQ(f.user, f.code);
      EXPECT_EQ(op.operand, OperandKind::List);
      EXPECT_EQ(f.derivative, DerivativeRule::AsGroup);
    } else {
      EXPECT_EQ(op.operand, OperandKind::Cell);
      EXPECT_TRUE(op.produces);
      EXPECT_TRUE(kRunKinds[op.run].function);
      EXPECT_EQ(FunctionOfUserName(f.user[0], LowerAscii(f.user[1])), &f);
    }
  }
  for (const char* code : {"Lx", "Fa", "Ca", "Aa", "LN", "ex", "Ee"})
    EXPECT_EQ(FunctionOfCode(static_cast<char16_t>(code[0]), static_cast<char16_t>(code[1])), nullptr) << code;
}

// The letters that begin the codes: each function's, and no other. None is a name's kind
// letter, a sign, an operator or a digit; a letter begins either list functions or other
// functions, never both (preparation passes over the first and rewrites the second).
TEST(Language, LetterSetsComeFromTheTable) {
  const std::string_view letters = kFunctionLetters;
  const std::string_view lists = kListLetters;
  for (const Function& f : kFunctions) {
    const char first = static_cast<char>(f.code[0]);
    EXPECT_NE(letters.find(first), std::string_view::npos) << Ascii(f.code);
    EXPECT_EQ(lists.find(first) != std::string_view::npos, f.list) << Ascii(f.code);
  }
  for (char c : letters) {
    bool begins = false;
    for (const Function& f : kFunctions) begins = begins || f.code[0] == static_cast<char16_t>(c);
    EXPECT_TRUE(begins) << "a letter that begins no function: " << c;
    EXPECT_EQ(std::string_view("ACDFP+-*/^(),.0123456789").find(c), std::string_view::npos) << c;
  }
  EXPECT_EQ(letters.size(), std::set<char>(letters.begin(), letters.end()).size());
  for (char c : kNameLetters) EXPECT_FALSE(InClass(static_cast<char16_t>(c), letters)) << c;
  for (char c : kVariableLetters) EXPECT_TRUE(InClass(static_cast<char16_t>(c), kNameLetters)) << c;
}

// Each function goes from its user name to its code, back to its name, compiles to its
// operation, and is differentiated by its rule.
TEST(Language, EverySiteReadsTheTable) {
  for (const Function& f : kFunctions) {
    const std::string user = Ascii(f.user), code = Ascii(f.code);
    SCOPED_TRACE(user);
    ResetConstantPool();
    // preparation and display; the letters after the first in any case
    std::string typed = user;
    for (size_t i = 1; i < typed.size(); ++i) typed[i] = static_cast<char>(std::toupper(typed[i]));
    Text t = ToText(f.list ? user + "(1)" : typed + "(F1)");
    int16_t errors = 0;
    PrepareFormula(t, errors);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(ToUtf8(t), f.list ? "+" + code + "(Ca)" : "+" + code + "(Fa)");
    Text shown = t;
    DisplayFormula(shown);
    EXPECT_EQ(ToUtf8(shown), f.list ? user + "(1)" : user + "(F1)");
    // the compiled operation
    Compil* c = NewCompil();
    CompileFormula(t, c, errors);
    EXPECT_EQ(errors, 0);
    EXPECT_NE(DumpCompil(c).find(std::string(kOps[f.op].name) + (f.list ? " [" : " ")), std::string::npos)
        << DumpCompil(c);
    FreeCompil(c);
    // the derivative by F1 (a list's items are constants: nothing to differentiate)
    errors = 0;
    const Text d = Differentiate(t, u"Fa", errors);
    EXPECT_EQ(errors, f.derivative == DerivativeRule::Refused ? 1 : 0);
    EXPECT_EQ(d.empty(), f.derivative == DerivativeRule::Refused || f.derivative == DerivativeRule::AsGroup)
        << ToUtf8(d);
  }
}
