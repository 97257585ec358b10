// Calcul_initial with a message that points at the cause when the module refuses the model:
// the formula it rejects, or the line of the data file whose point it fails at.
#pragma once

#include "read/data.h"
#include "read/model_file.h"
#include "run/module_run.h"

namespace qcli {

// Calls Calcul_initial on `run`. A rejected formula (a non-zero Status, or a failed call that
// preparing each formula on its own traces to one) is named with its text; a failure at a point
// is traced to its line of `data` (when given); anything else names the model file.
void Initialise(ModuleRun& run, const ModelFile& model, const DataSet* data);

}  // namespace qcli
