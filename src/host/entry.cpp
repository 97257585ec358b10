// The exported entry points. Each installs the module's floating-point environment, runs
// its body inside one try, turns an aborting failure into the call's return code and
// message, and gives the host its own floating-point environment back, also after a
// failure. Nothing unwinds across the C boundary.
#include "host/entry.h"

#include "host/failure.h"
#include "host/model.h"
#include "host/pointfile.h"
#include "platform/fpenv.h"
#include "symbolic/compil.h"
#include "symbolic/text.h"

#include <new>
#include <string>

namespace quellar {

bool ModelReady = false;
bool ModelLoaded = false;

namespace {

std::string LastFailure;
QuellarFailure LastFailureInfo{};

void RequireBlock(const void* block, const char* name) {
  if (block == nullptr) RaiseRange(std::string(name) + " address is nil");
}

// Records the message and context of a failed call; a message that cannot be stored is
// left empty rather than let anything escape.
int Failed(const char* entry, int entry_code, const char* message, int code, const Abort* where = nullptr) noexcept {
  LastFailureInfo = QuellarFailure{code, entry_code, where ? where->formula : 0, where ? where->formula_index : 0,
                                   where ? where->point : 0};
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
int Guarded(const char* entry, int entry_code, F&& body) noexcept {
  FpScope scope;
  try {
    body();
    LastFailure.clear();
    LastFailureInfo = QuellarFailure{};
    return 0;
  } catch (const Abort& a) {
    return Failed(entry, entry_code, a.message.c_str(), a.code, &a);
  } catch (const std::bad_alloc&) {
    return Failed(entry, entry_code, "range error: out of memory", kRangeError);
  } catch (...) {
    return Failed(entry, entry_code, "range error: unexpected failure", kRangeError);
  }
}

}  // namespace

// Scratch records that every use writes before it reads them (the point file's record
// buffer, the two ends of the datum search) and the depth and scope flags that their
// scopes put back on the way out are left as they are.
void ResetModuleState() {
  ReleaseModelFormulas();
  BasicData = BasicDataRec{};
  for (Species& species : SpeciesList.item) species = Species{};
  for (Parameter& parameter : ParameterList.item) parameter = Parameter{};
  for (DataPoint& point : Points.item) point = DataPoint{};
  Control = ControlRec{};
  GrandMean = {};
  ModelText.clear();
  ResetConstantPool();
  VarA = {};
  VarD = {};
  VarF = {};
  VarP = {};
  FuncResult = 0.0L;
  ModelReady = false;
  ModelLoaded = false;
  LastFailure.clear();
  LastFailureInfo = QuellarFailure{};
  LastFileName.clear();
  HaveLastFile = false;
}

}  // namespace quellar

using namespace quellar;

extern "C" {

int Calcul_initial(Variant* model_slot, void* call_record, Variant* species_block, void* parameter_block) {
  return Guarded("Calcul_initial", QUELLAR_ENTRY_CALCUL_INITIAL, [&] {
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
  return Guarded("Changement_parametres", QUELLAR_ENTRY_CHANGEMENT_PARAMETRES, [&] {
    RequireBlock(call_record, "CallRecord");
    RequireBlock(parameter_block, "ParameterBlock");
    ParameterChangeBody(call_record, parameter_block);
  });
}

int Calcul_final(void* call_record, void* parameter_block) {
  return Guarded("Calcul_final", QUELLAR_ENTRY_CALCUL_FINAL, [&] {
    RequireBlock(call_record, "CallRecord");
    RequireBlock(parameter_block, "ParameterBlock");
    FinalBody(call_record, parameter_block);
  });
}

int Fin(void* call_record) {
  return Guarded("Fin", QUELLAR_ENTRY_FIN, [&] {
    RequireBlock(call_record, "CallRecord");
    FinBody(call_record);
  });
}

const char* Quellar_LastFailure(void) { return LastFailure.c_str(); }

void Quellar_LastFailureInfo(QuellarFailure* info) {
  if (info != nullptr) *info = LastFailureInfo;
}

}  // extern "C"
