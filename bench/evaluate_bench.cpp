// Evaluation of compiled formulas against hand-written native code of the same formulas
// (same 80-bit arithmetic, same order, same guards), measured in the same run.
//
//   quellar_bench --benchmark_filter=Formula --benchmark_repetitions=9
//     --benchmark_report_aggregates_only=true
#include "symbolic/compil_record.h"
#include "symbolic/op_values.h"
#include "symbolic/text.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

using namespace quellar;

namespace {

// The guarded natural logarithm of the evaluator, written out.
inline Real NativeLn(Real x) { return __builtin_islessequal(x, kTiny) ? logl(1e-200L) : logl(x); }

struct Formula {
  const char* text;
  Real (*native)();
};

// Values of a typical point: free variables, data, parameters.
void LoadCells() {
  ResetConstantPool();
  ConstantPool[1] = 1;
  ConstantPool[2] = 2;
  ConstantPool[3] = 0.5L;
  PoolCount = 4;
  VarF[1] = 0.37L;
  VarF[2] = 1.9L;
  VarD[1] = 1.25L;
  VarD[2] = 2.5L;
  VarA[1] = 1234.5L;
  VarA[2] = 3.25L;
}

// 1:1 binding: model text, its derivative forms and a second derivative.
const Formula kFormulas[] = {
    // model text F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)
    {"+Fa+Fb+Aa*Fa*Fb-Da*Ln(Fa)-Db*Ln(Fb)",
     [] { return VarF[1] + VarF[2] + VarA[1] * VarF[1] * VarF[2] - VarD[1] * NativeLn(VarF[1]) -
                 VarD[2] * NativeLn(VarF[2]); }},
    // F1 times its derivative: F1 + A1*F1*F2 - D1
    {"+Fa+Aa*Fa*Fb-Da", [] { return VarF[1] + VarA[1] * VarF[1] * VarF[2] - VarD[1]; }},
    // second derivative of the product by F2: A1*F1*F2
    {"+Aa*Fa*Fb", [] { return VarA[1] * VarF[1] * VarF[2]; }},
    // a group, a power and a quotient
    {"+Fa*(Ca+Aa*Fb^Cb)/(Ca+Ab*Fb)",
     [] {
       Real num = 1 + VarA[1] * (VarF[2] * VarF[2]);
       Real den = 1 + VarA[2] * VarF[2];
       return __builtin_islessequal(fabsl(den), kTiny) ? kHuge : VarF[1] * num / den;
     }},
    // an exponential and a square root
    {"+Ex(-Aa*Fa)*Sr(Fb)-Da", [] { return expl(-(VarA[1] * VarF[1])) * sqrtl(VarF[2]) - VarD[1]; }},
};

// Loads the cells and compiles the benchmark's formula; the caller releases it.
Compil* CompileForBench(benchmark::State& state, const Formula& f, int16_t& errors) {
  LoadCells();
  Compil* c = NewCompil();
  errors = 0;
  CompileFormula(ToText(f.text), c, errors);
  state.SetLabel(f.text);
  return c;
}

void BM_FormulaCompiled(benchmark::State& state) {
  const Formula& f = kFormulas[state.range(0)];
  int16_t errors;
  Compil* c = CompileForBench(state, f, errors);
  Real compiled = EvaluateCompil(c), native = f.native();
  if (errors != 0 || std::memcmp(&compiled, &native, 10) != 0) state.SkipWithError("differs from native");
  for (auto _ : state) {
    benchmark::ClobberMemory();
    Real v = EvaluateCompil(c);
    benchmark::DoNotOptimize(v);
  }
  FreeCompil(c);
}

// The same formula run slot by slot (the reference evaluation).
void BM_FormulaSlots(benchmark::State& state) {
  int16_t errors;
  Compil* c = CompileForBench(state, kFormulas[state.range(0)], errors);
  for (auto _ : state) {
    benchmark::ClobberMemory();
    Real v = EvaluateSlots(c);
    benchmark::DoNotOptimize(v);
  }
  FreeCompil(c);
}

void BM_FormulaNative(benchmark::State& state) {
  LoadCells();
  const Formula& f = kFormulas[state.range(0)];
  state.SetLabel(f.text);
  for (auto _ : state) {
    benchmark::ClobberMemory();
    Real v = f.native();
    benchmark::DoNotOptimize(v);
  }
}

constexpr int kCount = static_cast<int>(sizeof kFormulas / sizeof kFormulas[0]);

}  // namespace

BENCHMARK(BM_FormulaCompiled)->DenseRange(0, kCount - 1);
BENCHMARK(BM_FormulaSlots)->DenseRange(0, kCount - 1);
BENCHMARK(BM_FormulaNative)->DenseRange(0, kCount - 1);

// The power rule alone: a small integral exponent (repeated squaring) and a fractional one.
void BM_Power(benchmark::State& state) {
  Real b = 1.0001L, e = state.range(0) == 0 ? 3.0L : 2.5L;
  for (auto _ : state) {
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(e);
    Real v = Power(b, e);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_Power)->Arg(0)->Arg(1);
