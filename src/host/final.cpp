// Fin: releases every compiled formula of the model and deletes the point file.
#include "host/entry.h"

#include "host/model.h"
#include "host/pointfile.h"
#include "host/records.h"
#include "symbolic/compil.h"

namespace quellar {
namespace {

void Release(CompilPtr& formula) {
  FreeCompil(formula);
  formula = nullptr;
}

}  // namespace

// Every entry of the tables is visited, not only those below the current counts: entries
// beyond the counts may still hold the formulas of an earlier, larger model, and counts
// left by a failed call may lie outside the tables.
void ReleaseModelFormulas() {
  for (Species& species : SpeciesList.item) {
    Release(species.Max);
    Release(species.Der);
    Release(species.Tot);
    Release(species.FDer);
    for (CompilPtr& formula : species.SDer.item) Release(formula);
  }
  for (Parameter& parameter : ParameterList.item) {
    Release(parameter.Max);
    Release(parameter.Condition);
  }
  for (CompilPtr& formula : BasicData.Res.item) Release(formula);
  ModelReady = false;
}

void FinBody(void* call_record) {
  if (ReadField<int16_t>(call_record, QR_STATUS) != 0) return;
  ReleaseModelFormulas();
  ModelLoaded = false;
  DeletePointFile();
}

}  // namespace quellar
