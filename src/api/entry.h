// What the entry points share. Each exported function has a file of its own
// (calcul_initial.cpp, changement_parametres.cpp, calcul_final.cpp, fin.cpp) that runs its
// body through Guarded (api/guard.h); the steps that more than one of them takes are here.
#pragma once

#include "core/model.h"
#include "quellar.h"

namespace quellar {

// The formula step of Calcul_initial (prepare_formulas.cpp): every formula of the model
// prepared, simplified, differentiated where it is the model text, compiled, and its
// display form stored for the host. Returns false when a formula left Status non-zero
// (the call then reports Status only).
bool PrepareFormulas(Variant* model_slot);

// A model must have been loaded by a completed Calcul_initial before it is iterated or
// finished (the range error otherwise). Returns false when the model's formulas are not
// all compiled (a formula error): Status is then written and the call does nothing else.
bool ModelUsable(void* call_record, const char* entry);

// The name of the point file, as the call record holds it.
Text PointFileName(void* call_record);

// Adjustable flag and value of every parameter into the parameter block, and the standard
// deviation of the adjustable ones when `with_sd`.
void WriteParameterValues(void* parameter_block, bool with_sd);

// Degrees of freedom a - b - 1, at least 0.
int16_t Freedom(long a, long b);

// The error word Control.Status into the call record.
void WriteStatus(void* call_record);

// Release of every compiled formula of the model (Fin, and a new model replacing an old
// one); fin.cpp.
void ReleaseModelFormulas();

// Puts the module back as a freshly loaded library has it: every compiled formula the
// tables hold is released, and the model tables, the constant pool, the value cells, the
// model flags, the failure of the last call and the point file last used are emptied.
// The host never needs it (a new Calcul_initial replaces the model); tests call it so that
// each starts from what a fresh library has. reset.cpp.
void ResetModuleState();

}  // namespace quellar
