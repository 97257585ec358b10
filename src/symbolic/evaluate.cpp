// The evaluation of a compiled formula by its program: the producing steps in order, each
// into its own cell, then the terms folded (symbolic/compil_record.h says why the result is
// bit for bit that of the slots).
#include "symbolic/compil_record.h"

#include "core/state.h"
#include "platform/fpenv.h"
#include "symbolic/op_values.h"

#include <atomic>

namespace quellar {
namespace {

// Sum of the terms of a program, folded in order: Sum := Sum + Term as each term after
// the first starts, then Sum + Term.
inline Real FoldTerms(const Run* run) {
  Real sum = 0.0L, term = 0.0L;
  const RunFactor* f = run->Factors;
  for (const RunTerm *t = run->Terms, *e = t + run->TermCount; t != e; ++t) {
    Real v = t->negate ? -*t->first : *t->first;
    for (const RunFactor* fe = f + t->factors; f != fe; ++f)
      v = f->divide ? Divide(v, *f->cell) : v * *f->cell;
    if (t->fold) sum = sum + term;
    term = v;
  }
  return sum + term;
}

// One producing step into its own cell.
inline void RunStepOf(const RunStep* p) {
  switch (p->kind) {
    case RunNested:
      *p->out = EvaluateCompil(p->formula);
      break;
    case RunNestedTerms:
      *p->out = FoldTerms(p->program);
      break;
    case RunNestedName:
      *p->out = 0.0L + *p->cell;
      break;
    case RunPower:
      *p->out = Power(*p->base, *p->cell);
      break;
    case RunPowerConst:
      *p->out = *p->cell == p->exponent ? IntegralPower(*p->base, p->power) : Power(*p->base, *p->cell);
      break;
    case RunLn:
      *p->out = GuardedLn(*p->cell);
      break;
    case RunLog10:
      *p->out = GuardedLog10(*p->cell);
      break;
    case RunSqrt:
      *p->out = GuardedSqrt(*p->cell);
      break;
    case RunExp:
      *p->out = ExpReal(*p->cell);
      break;
    case RunPow10:
      *p->out = Power(10.0L, *p->cell);
      break;
    case RunTotal:
      *p->out = Total(p->list);
      break;
    case RunFDerZeroF:
      *p->out = FDerZeroF(p->list);
      break;
    case RunFDerZeroA:
      *p->out = FDerZeroA(p->list);
      break;
    case RunKindCount:
      break;
  }
}

// The producing steps of a program, in order, each into its own cell.
[[gnu::noinline]] void RunSteps(const Run* run) {
  for (const RunStep *p = run->Steps, *e = p + run->StepCount; p != e; ++p) RunStepOf(p);
}

[[noreturn, gnu::noinline]] void RaiseNotCompiled() { RaiseRange("evaluation of a formula that did not compile"); }

}  // namespace

void RunOneStep(const RunStep* step) noexcept { RunStepOf(step); }

Real RunProgram(const Run* run) noexcept {
  if (run->StepCount != 0) RunSteps(run);
  return FoldTerms(run);
}

Real EvaluateProgram(const Compil* formula) {
  const Run* run = formula->Program;
  if (run == nullptr) [[unlikely]] {
    // An empty record is worth 0; a formula whose compilation counted a fault has no
    // program and is not evaluated (its slots may lack operands).
    if (formula->Stop == 0) return 0.0L;
    RaiseNotCompiled();
  }
  if (run->StepCount != 0) RunSteps(run);
  return FoldTerms(run);
}

#ifdef QUELLAR_COUNT_EVALUATIONS
namespace {
const Compil* Counted(const Compil* f) { return f->Origin != nullptr ? f->Origin : f; }
}  // namespace
void CountEvaluation(const Compil* formula) {
  std::atomic_ref<uint64_t>(const_cast<Compil*>(Counted(formula))->Evaluations).fetch_add(1, std::memory_order_relaxed);
}
void CountSkipped(const Compil* formula) {
  std::atomic_ref<uint64_t>(const_cast<Compil*>(Counted(formula))->Skipped).fetch_add(1, std::memory_order_relaxed);
}
#endif

EvaluationCount EvaluationsOf(const Compil* formula) {
  if (formula == nullptr) return {0, 0};
  return {formula->Evaluations, formula->Skipped};
}

Real EvaluateCompil(const Compil* formula) {
  CountEvaluation(formula);
  const Run* run = formula->Program;
  if (run != nullptr && run->Native != nullptr) return run->Native();
  return EvaluateProgram(formula);
}

Real EvaluateChecked(const Compil* formula, const char* what) {
  Real v = EvaluateCompil(formula);
  CheckFaults(what);
  return v;
}

}  // namespace quellar
