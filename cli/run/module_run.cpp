/*
 * Drives one model through the module. The constructor makes a private directory, writes the point
 * file there, and fills the call record, the species slots and the parameter block. Initial, Step
 * and Final pass those blocks to the entry points, and Release calls Fin once after a successful
 * Initial. Every return code goes through CheckCall, which traces it and turns anything but
 * QUELLAR_OK into a failure carrying the module's text. The readers then take back what the module
 * left: Texts, Statistics, Value, SD, Adjustable and ReadPoints.
 */
#include "run/module_run.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>

#include "base/user_error.h"
#include "quellar_text.hpp"
#include "run/blocks.h"
#include "run/point_file.h"

namespace qcli {
namespace {

namespace fs = std::filesystem;

// Any code that is not listed here is reported simply as "failure".
const char* FailureKind(int rc) {
  switch (rc) {
    case QUELLAR_RANGE_ERROR: return "range error";
    case QUELLAR_INTEGER_OVERFLOW: return "integer overflow";
    case QUELLAR_FLOATING_POINT_FAULT: return "floating-point fault";
    case QUELLAR_INPUT_OUTPUT_ERROR: return "input/output error";
    default: return "failure";
  }
}

// The module takes the point file's name as a UTF-16 string: a name that is not UTF-8 would
// reach it as another name.
bool SurvivesUtf16(const std::string& name) {
  // A name that changes on a round trip through UTF-16 would be opened by the module under another
  // name.
  return quellar::utf::Utf16ToUtf8(quellar::utf::Utf8ToUtf16(name)) == name;
}

}  // namespace

ModuleRun::ModuleRun(const ModelFile& model, const std::vector<Point>& points) : model_(model), points_(points) {
  MakeDirectory();
  // `point_file_` must be set before FillBlocks, which copies the name into the record.
  point_file_ = directory_->path() + "/points.dat";
  WritePointFile(point_file_, points_, model_);
  FillBlocks();
}

// A private directory for the point file under $TMPDIR, or /tmp.
void ModuleRun::MakeDirectory() {
  // Falls back to /tmp when TMPDIR is unset or empty.
  std::string base = "/tmp";
  if (const char* t = getenv("TMPDIR"); t && *t) base = t;
  std::string pattern = base + "/quellar-XXXXXX";
  directory_ = std::make_unique<TemporaryDirectory>(pattern);
  if (!directory_->made()) Fail(fmt::format("cannot create a private temporary directory in {}", base));
  if (!SurvivesUtf16(directory_->path()))
    Fail(fmt::format("the temporary directory {} has a name that is not UTF-8, which the module cannot open: set "
                     "TMPDIR to a directory whose name is",
                     base));
}

// The call record, the model slot, the species block and the parameter block of the model.
void ModuleRun::FillBlocks() {
  unsigned char* r = record_.data();
  // The species slots are initialised first, so any slot never assigned below reads back as "" in
  // Texts.
  VariantInit(&model_slot_);
  for (Variant& v : species_) VariantInit(&v);
  *SlotAt(r, QR_FILE_NAME) = StringVariant(point_file_);
  // -1 stands for true here, as in the adjustable flags below.
  Put<int16_t>(r, QR_ITERATE, -1);
  Put<int16_t>(r, QR_NESPECES, static_cast<int16_t>(model_.species.size()));
  Put<int16_t>(r, QR_NDATA, static_cast<int16_t>(points_.size()));
  // The record's NPARAMETRES count is the number of conditions, and its NAJUSTABLES count is the
  // number of all parameters, adjustable or not.
  Put<int16_t>(r, QR_NPARAMETRES, static_cast<int16_t>(model_.conditions.size()));
  Put<int16_t>(r, QR_NAJUSTABLES, static_cast<int16_t>(model_.parameters.size()));
  Put<int16_t>(r, QR_NSORTIES, static_cast<int16_t>(model_.outputs.size()));
  Put<double>(r, QR_WEIGHT_EXPONENT, model_.settings.weight_exponent);
  Put<double>(r, QR_SOLVE_TOLERANCE, model_.settings.solve_tolerance);
  Put<double>(r, QR_DAMPING, model_.settings.damping);
  Put<double>(r, QR_RELATIVE_TOLERANCE, model_.settings.relative_tolerance);
  // The module's slots are numbered from 1, while the model's vectors start at 0, hence `o - 1`.
  for (size_t o = 1; o <= model_.outputs.size(); ++o) {
    const OutputSpec& out = model_.outputs[o - 1];
    *SlotAt(r, QR_OUTPUT_TEXT_AT(o)) = StringVariant(out.formula);
    Put<int16_t>(r, QR_NUPLETS_AT(o), static_cast<int16_t>(out.replicates));
  }
  model_slot_ = StringVariant(model_.model);
  for (size_t s = 1; s <= model_.species.size(); ++s) {
    const SpeciesSpec& sp = model_.species[s - 1];
    // Without a maximum text, the maximum slot stays empty.
    if (!sp.maximum.empty()) species_[QS_MAXIMUM_SLOT(s)] = StringVariant(sp.maximum);
    species_[QS_TOTAL_SLOT(s)] = StringVariant(sp.total);
  }
  unsigned char* b = parameters_.data();
  for (size_t p = 1; p <= model_.parameters.size(); ++p) {
    const ParameterSpec& ps = model_.parameters[p - 1];
    // Empty texts leave their slots empty, and Texts reads those back as "".
    if (!ps.maximum.empty()) *SlotAt(b, QP_MAXIMUM_TEXT_AT(p)) = StringVariant(ps.maximum);
    if (!ps.equal_to.empty()) *SlotAt(b, QP_EQUAL_TEXT_AT(p)) = StringVariant(ps.equal_to);
    Put<double>(b, QP_VALUE_AT(p), ps.value);
    // Written as -1 or 0; Adjustable reads any non-zero value as true.
    Put<int16_t>(b, QP_ADJUSTABLE_AT(p), ps.adjustable ? -1 : 0);
  }
}

ModuleRun::~ModuleRun() {
  // Fin runs before the slots are cleared, while the record still holds its strings.
  Release();
  VariantClear(&model_slot_);
  for (Variant& v : species_) VariantClear(&v);
  // Clears every output and parameter text slot up to the limits, whether or not it was filled.
  for (size_t o = 1; o <= kMaxOutputs; ++o) VariantClear(SlotAt(record_.data(), QR_OUTPUT_TEXT_AT(o)));
  VariantClear(SlotAt(record_.data(), QR_FILE_NAME));
  for (size_t p = 1; p <= kMaxParameters; ++p) {
    VariantClear(SlotAt(parameters_.data(), QP_MAXIMUM_TEXT_AT(p)));
    VariantClear(SlotAt(parameters_.data(), QP_EQUAL_TEXT_AT(p)));
  }
}

void ModuleRun::CheckCall(int rc, const char* entry) {
  // The trace is written before the check, so failed calls are recorded too.
  Trace(rc, entry);
  if (rc == QUELLAR_OK) return;
  const char* text = Quellar_LastFailure();
  // `failure` keeps the module's full text, including the entry-point prefix. For example,
  // "Calcul_initial: point 3 ..." is shown as "point 3 ..." in the message but kept whole here.
  failure = text ? text : "";
  Quellar_LastFailureInfo(&failure_info);
  // The module's text begins with the entry point's name, which the message gives already.
  std::string detail = failure;
  if (const std::string prefix = std::string(entry) + ": "; detail.rfind(prefix, 0) == 0) detail.erase(0, prefix.size());
  Fail(fmt::format("the module's {} failed ({}): {}", entry, FailureKind(rc), detail.empty() ? "no detail" : detail));
}

int ModuleRun::Initial() {
  const int rc = Calcul_initial(&model_slot_, record_.data(), species_.data(), parameters_.data());
  CheckCall(rc, "Calcul_initial");
  // Set only after CheckCall returns, so a failed Calcul_initial never leads to Fin.
  loaded_ = true;
  // A non-zero Status is returned to the caller, not raised as a failure.
  return Statistics().status;
}

void ModuleRun::Step() { CheckCall(Changement_parametres(record_.data(), parameters_.data()), "Changement_parametres"); }

void ModuleRun::Final() { CheckCall(Calcul_final(record_.data(), parameters_.data()), "Calcul_final"); }

void ModuleRun::Release() {
  // `loaded_` is cleared before Fin, so a second Release, including the destructor's, does
  // nothing.
  if (!loaded_) return;
  loaded_ = false;
  // Fin's code is only traced, not checked, so Release never raises a failure from it.
  Trace(Fin(record_.data()), "Fin");  // does nothing after a call that left Status non-zero
}

PreparedTexts ModuleRun::Texts() const {
  PreparedTexts t;
  t.model = VariantString(model_slot_);
  for (size_t s = 1; s <= model_.species.size(); ++s) {
    t.species_maximum.push_back(VariantString(species_[QS_MAXIMUM_SLOT(s)]));
    t.species_total.push_back(VariantString(species_[QS_TOTAL_SLOT(s)]));
    // The derivative slot is never written by the program; only the module fills it.
    t.species_derivative.push_back(VariantString(species_[QS_DERIVATIVE_SLOT(s)]));
  }
  for (size_t p = 1; p <= model_.parameters.size(); ++p) {
    t.parameter_maximum.push_back(VariantString(*SlotAt(parameters_.data(), QP_MAXIMUM_TEXT_AT(p))));
    t.parameter_equal_to.push_back(VariantString(*SlotAt(parameters_.data(), QP_EQUAL_TEXT_AT(p))));
  }
  for (size_t o = 1; o <= model_.outputs.size(); ++o)
    t.outputs.push_back(VariantString(*SlotAt(record_.data(), QR_OUTPUT_TEXT_AT(o))));
  return t;
}

RecordStatistics ModuleRun::Statistics() const {
  const unsigned char* r = record_.data();
  RecordStatistics s;
  s.residual_variance = Get<double>(r, QR_RESIDUAL_VARIANCE);
  s.pure_error_variance = Get<double>(r, QR_PURE_ERROR_VARIANCE);
  s.determination = Get<double>(r, QR_DETERMINATION);
  s.freedom_fit = Get<int16_t>(r, QR_FREEDOM_FIT);
  s.freedom_replicates = Get<int16_t>(r, QR_FREEDOM_REPLICATES);
  // Flags are 16-bit integers, and any non-zero value reads as true.
  s.all_solved = Get<int16_t>(r, QR_ALL_SOLVED) != 0;
  s.converged = Get<int16_t>(r, QR_CONVERGED) != 0;
  s.status = Get<int16_t>(r, QR_STATUS);
  return s;
}

// `p` counts from 1, as the block's macros expect.
double ModuleRun::Value(int p) const { return Get<double>(parameters_.data(), QP_VALUE_AT(static_cast<size_t>(p))); }
double ModuleRun::SD(int p) const { return Get<double>(parameters_.data(), QP_SD_AT(static_cast<size_t>(p))); }
bool ModuleRun::Adjustable(int p) const {
  return Get<int16_t>(parameters_.data(), QP_ADJUSTABLE_AT(static_cast<size_t>(p))) != 0;
}

// Fields the file does not carry are taken from the points given at construction.
std::vector<Point> ModuleRun::ReadPoints() const { return ReadPointFile(point_file_, points_, model_); }

}  // namespace qcli
