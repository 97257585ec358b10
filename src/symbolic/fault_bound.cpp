// The fault bound of an evaluation program: a magnitude B such that, while every cell the
// program reads holds a finite value of magnitude below B, evaluating the program raises no
// fault flag (invalid operation, division by zero, overflow) and cannot fail. The solver
// leaves out evaluations whose value nothing reads only under that condition, so that leaving
// them out changes no flag (numeric/solve_point.cpp).
//
// Programs that have a bound: sums of terms that are products of cells, with no division,
// whose producing steps are only "0 + x" of a name (RunNestedName) and integral powers with
// a pooled exponent from 0 to 64 (RunPowerConst). Everything else (a division, a function, a
// power of another kind, a nested formula, a list operation) has none: bound 0.
//
// Why no flag is raised. Give each value a weight: a cell 1, "0 + x" the weight of x, a
// power b^e e times the weight of b; a term the sum of the weights of its factors; L the
// largest weight of a term and T the number of terms. Every value of weight w is, before
// rounding, a product of w cell values, so with |cell| < B its magnitude is below B^w; every
// partial product of a term and every power's repeated square is such a product of at most
// L cells (the squares of b^e stop at b^(2^k) with 2^k <= e), and the multiplications by 1 of
// the power rule are exact. Each operation rounds by a factor of at most 1 + 2^-64, and a
// value passes through fewer than L + T + 64 roundings, so every product stays below
// 2 B^L and every partial sum of the fold (which starts at 0 and adds one term at a time)
// below 2 T B^L. B is chosen as 2^e with T B^L <= 2^16381, so everything stays below
// 2^16382, finite, far under the largest long double (about 2^16384): no overflow. With
// finite operands and no division, no operation is invalid (no inf - inf, no 0 * inf, no
// operand that is not a number: a cell whose value is not a number fails the condition,
// and no arithmetic result is a signalling one) and none divides by zero. Underflow and
// inexact results are no faults. The steps allowed cannot fail (they raise nothing), so
// the evaluation returns normally.
//
// The power's exponent is a pooled constant: the pool keeps its values while a model is
// loaded, so the step always takes its integral branch (the power rule's other branch has
// logarithms and exponentials, which may overflow).
#include "symbolic/compil_record.h"

#include <cmath>

namespace quellar {
namespace {

constexpr long kMaxPowerInBound = 64;
constexpr int kBoundExponentLimit = 16381;  // T B^L <= 2^16381
constexpr int kLargestBoundExponent = 16000;

// Weight of the value at `p`: that of a step's output, else 1 (a cell).
long WeightOf(const Run* run, const long* weights, long steps, const Real* p) {
  for (long i = 0; i < steps; ++i)
    if (run->Steps[i].out == p) return weights[i];
  return 1;
}

}  // namespace

Real FaultBoundOf(const Run* run) {
  const long steps = run->StepCount;
  long weights[kMaxSlots];
  for (long i = 0; i < steps; ++i) {
    const RunStep& s = run->Steps[i];
    if (s.kind == RunNestedName) {
      weights[i] = WeightOf(run, weights, i, s.cell);
    } else if (s.kind == RunPowerConst && s.power >= 0 && s.power <= kMaxPowerInBound) {
      weights[i] = static_cast<long>(s.power) * WeightOf(run, weights, i, s.base);
    } else {
      return 0;
    }
    if (weights[i] > kBoundExponentLimit) return 0;  // no bound of at least 2
  }
  long largest = 0;
  const RunFactor* f = run->Factors;
  for (const RunTerm *t = run->Terms, *e = t + run->TermCount; t != e; ++t) {
    long w = WeightOf(run, weights, steps, t->first);
    for (const RunFactor* fe = f + t->factors; f != fe; ++f) {
      if (f->divide) return 0;
      w += WeightOf(run, weights, steps, f->cell);
      if (w > kBoundExponentLimit) return 0;
    }
    if (w > largest) largest = w;
  }
  // T B^L <= 2^16381 with B = 2^e: e L + ceil(log2 T) <= 16381.
  int log2Terms = 0;
  while ((1L << log2Terms) < run->TermCount) ++log2Terms;
  long e = largest == 0 ? kLargestBoundExponent : (kBoundExponentLimit - log2Terms) / largest;
  if (e > kLargestBoundExponent) e = kLargestBoundExponent;
  if (e < 1) return 0;
  return ldexpl(1.0L, static_cast<int>(e));
}

}  // namespace quellar
