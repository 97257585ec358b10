// Bodies of the four entry points. The exported functions (entry.cpp) wrap each body:
// they install the module's floating-point environment, run the body, turn an aborting
// failure into the call's return code and message, and restore the host's environment.
#pragma once

#include "quellar.h"

namespace quellar {

void InitialBody(Variant* model_slot, void* call_record, Variant* species_block, void* parameter_block);
void ParameterChangeBody(void* call_record, void* parameter_block);
void FinalBody(void* call_record, void* parameter_block);
void FinBody(void* call_record);

// Release of every compiled formula of the model (Fin, and a new model replacing an old one).
void ReleaseModelFormulas();

// Puts the module back as a freshly loaded library has it: every compiled formula the
// tables hold is released, and the model tables, the constant pool, the value cells, the
// model flags, the failure of the last call and the point file last used are emptied.
// The host never needs it (a new Calcul_initial replaces the model); tests call it so that
// each starts from what a fresh library has.
void ResetModuleState();

// True once a Calcul_initial has completed with every formula compiled.
extern bool ModelReady;
// True once a Calcul_initial has completed (returned 0), whatever its Status.
extern bool ModelLoaded;

}  // namespace quellar
