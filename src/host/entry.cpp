// The exported entry points. Each installs the module's floating-point environment, runs
// its body inside one try, turns an aborting failure into the call's return code and
// message, and gives the host its own floating-point environment back, also after a
// failure. Nothing unwinds across the C boundary.
#include "host/entry.h"

#include "host/failure.h"
#include "platform/fpenv.h"

#include <new>
#include <string>

namespace quellar {

bool ModelReady = false;
bool ModelLoaded = false;

namespace {

std::string LastFailure;

void RequireBlock(const void* block, const char* name) {
  if (block == nullptr) RaiseRange(std::string(name) + " address is nil");
}

// Records the message of a failed call; a message that cannot be stored is left empty
// rather than let anything escape.
int Failed(const char* entry, const char* message, int code) noexcept {
  try {
    LastFailure = entry;
    LastFailure += ": ";
    LastFailure += message;
  } catch (...) {
    LastFailure.clear();
  }
  return code;
}

template <class F>
int Guarded(const char* entry, F&& body) noexcept {
  FpScope scope;
  try {
    body();
    LastFailure.clear();
    return 0;
  } catch (const Abort& a) {
    return Failed(entry, a.message.c_str(), a.code);
  } catch (const std::bad_alloc&) {
    return Failed(entry, "range error: out of memory", kRangeError);
  } catch (...) {
    return Failed(entry, "range error: unexpected failure", kRangeError);
  }
}

}  // namespace
}  // namespace quellar

using namespace quellar;

extern "C" {

int Calcul_initial(Variant* model_slot, void* call_record, Variant* species_block, void* parameter_block) {
  return Guarded("Calcul_initial", [&] {
    // Whatever makes this call fail, the model before it is over.
    ModelLoaded = false;
    ModelReady = false;
    RequireBlock(model_slot, "ModelSlot");
    RequireBlock(call_record, "CallRecord");
    RequireBlock(species_block, "SpeciesBlock");
    RequireBlock(parameter_block, "ParameterBlock");
    InitialBody(model_slot, call_record, species_block, parameter_block);
    ModelLoaded = true;
  });
}

int Changement_parametres(void* call_record, void* parameter_block) {
  return Guarded("Changement_parametres", [&] {
    RequireBlock(call_record, "CallRecord");
    RequireBlock(parameter_block, "ParameterBlock");
    ParameterChangeBody(call_record, parameter_block);
  });
}

int Calcul_final(void* call_record, void* parameter_block) {
  return Guarded("Calcul_final", [&] {
    RequireBlock(call_record, "CallRecord");
    RequireBlock(parameter_block, "ParameterBlock");
    FinalBody(call_record, parameter_block);
  });
}

int Fin(void* call_record) {
  return Guarded("Fin", [&] {
    RequireBlock(call_record, "CallRecord");
    FinBody(call_record);
  });
}

const char* Quellar_LastFailure(void) { return LastFailure.c_str(); }

}  // extern "C"
