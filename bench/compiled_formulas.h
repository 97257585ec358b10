// The module's compiled formula behind each native formula of the benchmark models, as the
// module's tables hold it after Calcul_initial.
#pragma once

#include "core/state.h"
#include "native_formulas.h"
#include "symbolic/compil.h"

namespace qbench {

inline const quellar::Compil* CompiledOf(const NativeFormula& f) {
  using quellar::SpeciesList;
  switch (f.role) {
    case Role::Der: return SpeciesList[f.index].Der;
    case Role::FDer: return SpeciesList[f.index].FDer;
    case Role::Tot: return SpeciesList[f.index].Tot;
    case Role::SDer: return SpeciesList[f.index].SDer[f.by];
    case Role::Res: break;
  }
  return quellar::BasicData.Res[f.index];
}

}  // namespace qbench
