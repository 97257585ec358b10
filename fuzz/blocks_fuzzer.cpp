// The host's blocks as a hostile host may fill them: the counts, the replicate counts, the
// settings, the parameter values and flags, and the type and content of every text slot
// (empty, null, numbers, strings, unknown types), then any sequence of the four calls. The
// point file's name stays inside the host's own directory, so that no call reaches files
// outside it.
#include "fuzz_host.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace {

int16_t Count(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<int16_t>(-2, 14) : in.ConsumeIntegral<int16_t>();
}

double Number(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return std::numeric_limits<double>::infinity();
    case 2: return -in.ConsumeFloatingPointInRange(0.0, 1e6);
    case 3: return in.ConsumeFloatingPoint<double>();
    default: return in.ConsumeFloatingPointInRange(1e-15, 1e6);
  }
}

// Refills `slot` with a value of a type the input chooses; "keep" leaves the model's text.
void Slot(FuzzedDataProvider& in, Variant* slot) {
  const int kind = in.ConsumeIntegralInRange(0, 7);
  if (kind == 0) return;
  VariantClear(slot);
  switch (kind) {
    case 1: slot->vt = QUELLAR_VT_EMPTY; break;
    case 2: slot->vt = QUELLAR_VT_NULL; break;
    case 3: slot->vt = QUELLAR_VT_I2, slot->u.iVal = in.ConsumeIntegral<int16_t>(); break;
    case 4: slot->vt = QUELLAR_VT_I4, slot->u.lVal = in.ConsumeIntegral<int32_t>(); break;
    case 5: slot->vt = QUELLAR_VT_R8, slot->u.dblVal = Number(in); break;
    case 6: qtest::SetSlotString(slot, in.ConsumeRandomLengthString(200)); break;
    default: slot->vt = in.ConsumeIntegral<uint16_t>(), slot->u.raw = 0; break;
  }
}

std::string FileNameWithin(FuzzedDataProvider& in, const std::string& dir) {
  std::string name = in.ConsumeRandomLengthString(40);
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  if (name.empty() || name == "." || name == "..") name = "none";
  return dir + "/" + name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  qtest::HostModel m(fuzz::Directory());
  fuzz::SmallModel(m);
  m.Build();
  for (size_t offset : {QR_NESPECES, QR_NDATA, QR_NPARAMETRES, QR_NAJUSTABLES, QR_NSORTIES})
    if (in.ConsumeBool()) m.Set<int16_t>(offset, Count(in));
  for (size_t o = 1; o <= 12; ++o)
    if (in.ConsumeBool()) m.Set<int16_t>(QR_NUPLETS_AT(o), Count(in));
  for (size_t offset : {QR_WEIGHT_EXPONENT, QR_SOLVE_TOLERANCE, QR_DAMPING, QR_RELATIVE_TOLERANCE})
    if (in.ConsumeBool()) m.Set<double>(offset, Number(in));
  for (size_t p = 1; p <= 30; ++p) {
    if (in.ConsumeBool()) {
      const double v = Number(in);
      std::memcpy(m.parameter_block + QP_VALUE_AT(p), &v, sizeof v);
    }
    if (in.ConsumeBool()) {
      const int16_t a = in.ConsumeIntegral<int16_t>();
      std::memcpy(m.parameter_block + QP_ADJUSTABLE_AT(p), &a, sizeof a);
    }
  }
  if (in.ConsumeBool()) Slot(in, &m.model_slot);
  for (size_t o = 1; o <= 12; ++o)
    if (in.ConsumeBool()) Slot(in, m.RecordSlot(QR_OUTPUT_TEXT_AT(o)));
  for (Variant& v : m.species_block)
    if (in.ConsumeBool()) Slot(in, &v);
  for (size_t p = 1; p <= 30; ++p) {
    if (in.ConsumeBool()) Slot(in, m.ParameterSlot(QP_MAXIMUM_TEXT_AT(p)));
    if (in.ConsumeBool()) Slot(in, m.ParameterSlot(QP_EQUAL_TEXT_AT(p)));
  }
  if (in.ConsumeIntegralInRange(0, 15) == 0) qtest::SetSlotString(m.RecordSlot(QR_FILE_NAME), FileNameWithin(in, m.dir));

  const qtest::FpControl fp = qtest::ReadFpControl();
  fuzz::CheckCall(m.CalculInitial(), fp);
  for (int call = 0; call < 6 && in.remaining_bytes() > 0; ++call) {
    m.Set<int16_t>(QR_ITERATE, in.ConsumeBool() ? -1 : 0);
    m.Set<int16_t>(QR_CONVERGED, in.ConsumeBool() ? -1 : 0);
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0: fuzz::CheckCall(m.ChangementParametres(), fp); break;
      case 1: fuzz::CheckCall(m.CalculFinal(), fp); break;
      case 2: fuzz::CheckCall(m.Fin(), fp); break;
      default: fuzz::CheckCall(m.CalculInitial(), fp); break;
    }
  }
  return 0;
}
