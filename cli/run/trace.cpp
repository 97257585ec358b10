// The trace of `quellar fit --trace FILE`: after every call of the module, everything it
// returned, in a form that two builds computing the same write byte for byte alike.
#include <fmt/format.h>

#include <fstream>

#include "run/blocks.h"
#include "run/module_run.h"

namespace qcli {
namespace {

// FNV-1a over a file's bytes, and its size.
std::pair<size_t, uint64_t> FileChecksum(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  uint64_t hash = 14695981039346656037ull;
  size_t size = 0;
  for (char c; in.get(c); ++size) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return {size, hash};
}

}  // namespace

// The entry and its return code with the failure text; the call record's 16-bit fields from
// Iterate to Status and its three reals; the texts of the model slot, the outputs and the
// species; each parameter's value, SD, adjustable flag and texts; the point file's checksum.
// Reals are written as the bits of their doubles.
void ModuleRun::Trace(int rc, const char* entry) const {
  if (trace == nullptr) return;
  auto bits = [](const unsigned char* block, size_t offset) { return Get<uint64_t>(block, offset); };
  const unsigned char* r = record_.data();
  const unsigned char* b = parameters_.data();
  const char* text = Quellar_LastFailure();
  fmt::print(trace, "{} rc={} failure={}\n", entry, rc, text ? text : "");
  fmt::print(trace, "  record");
  for (size_t offset = QR_ITERATE; offset <= QR_STATUS; offset += 2) fmt::print(trace, " {}", Get<int16_t>(r, offset));
  fmt::print(trace, " {:016x} {:016x} {:016x}\n", bits(r, QR_RESIDUAL_VARIANCE), bits(r, QR_PURE_ERROR_VARIANCE),
             bits(r, QR_DETERMINATION));
  fmt::print(trace, "  model {}\n", VariantString(model_slot_));
  for (size_t o = 1; o <= model_.outputs.size(); ++o)
    fmt::print(trace, "  output {} {}\n", o, VariantString(*SlotAt(r, QR_OUTPUT_TEXT_AT(o))));
  for (size_t s = 1; s <= model_.species.size(); ++s)
    fmt::print(trace, "  species {} max={} total={} derivative={}\n", s, VariantString(species_[QS_MAXIMUM_SLOT(s)]),
               VariantString(species_[QS_TOTAL_SLOT(s)]), VariantString(species_[QS_DERIVATIVE_SLOT(s)]));
  for (size_t p = 1; p <= model_.parameters.size(); ++p)
    fmt::print(trace, "  parameter {} {:016x} {:016x} {} max={} equal={}\n", p, bits(b, QP_VALUE_AT(p)),
               bits(b, QP_SD_AT(p)), Get<int16_t>(b, QP_ADJUSTABLE_AT(p)),
               VariantString(*SlotAt(b, QP_MAXIMUM_TEXT_AT(p))), VariantString(*SlotAt(b, QP_EQUAL_TEXT_AT(p))));
  auto [size, hash] = FileChecksum(point_file_);
  fmt::print(trace, "  point file {} bytes {:016x}\n", size, hash);
  std::fflush(trace);
}

}  // namespace qcli
