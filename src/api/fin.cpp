// Fin: releases every compiled formula of the model and deletes the point file, unless the
// record's Status says that the host is not done with them.
#include "api/blocks.h"
#include "api/entry.h"
#include "api/guard.h"
#include "api/pointfile.h"
#include "core/state.h"
#include "numeric/threads.h"
#include "symbolic/compil.h"

namespace quellar {
namespace {

void Release(CompilPtr& formula) {
  FreeCompil(formula);
  formula = nullptr;
}

void FinishModel(void* record) {
#if defined(_WIN32)
  StopWorkers();  // a host may unload the DLL next, and a DLL cannot end threads as it goes
#endif
  if (ReadField<int16_t>(record, QR_STATUS) != 0) return;
  ReleaseModelFormulas();
  // Only the point file of a model that this module loaded goes: never one that it refused.
  if (ModelLoaded) DeletePointFile();
  ModelLoaded = false;
}

}  // namespace

// Every entry of the tables is visited, not only those below the current counts: entries
// beyond the counts may still hold the formulas of an earlier, larger model, and counts
// left by a failed call may lie outside the tables.
void ReleaseModelFormulas() {
  ReleaseWorkerContexts();  // the relocated copies first: they share the index lists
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

}  // namespace quellar

extern "C" int QUELLAR_CALL Fin(void* call_record) {
  using namespace quellar;
  return Guarded("Fin", QUELLAR_ENTRY_FIN, [&] {
    RequireBlock(call_record, "CallRecord");
    FinishModel(call_record);
  });
}
