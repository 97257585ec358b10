/*
 * Bridges the host to the calculation module. ModuleRun lays out the module's record, species text
 * table and parameter block as byte arrays at fixed offsets, writes the points to a binary file in
 * a private temporary directory, and passes those blocks to the module's entry points. Initial
 * sets the loaded flag that Release needs before it calls Fin. The destructor frees the string
 * variants and removes the directory. ReadPoints reads back the point file the module updated,
 * Trace dumps the blocks after each call, and ToUtf16/ToUtf8 convert the strings that cross into
 * the module as UTF-16 variants.
 */
#include "engine.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common.h"

namespace qhost {
namespace {

namespace fs = std::filesystem;

// memcpy writes a T at any byte offset regardless of alignment, in host byte order; Get below
// reads it back the same way.
template <class T>
void Put(unsigned char* block, size_t offset, T value) {
  std::memcpy(block + offset, &value, sizeof value);
}

template <class T>
T Get(const unsigned char* block, size_t offset) {
  T value;
  std::memcpy(&value, block + offset, sizeof value);
  return value;
}

// Builds a string variant holding a newly allocated UTF-16 copy of text. Every slot the
// constructor fills this way is freed by VariantClear in the destructor.
Variant StringVariant(const std::string& text) {
  Variant v{};
  VariantInit(&v);
  std::u16string wide = ToUtf16(text);
  v.vt = QUELLAR_VT_BSTR;
  v.u.bstrVal = SysAllocStringLen(wide.data(), static_cast<uint32_t>(wide.size()));
  return v;
}

// Gives "" for a non-string or null variant. The length comes from SysStringLen, so embedded zero
// units are kept.
std::string VariantString(const Variant& v) {
  if (v.vt != QUELLAR_VT_BSTR || v.u.bstrVal == nullptr) return "";
  return ToUtf8(std::u16string(v.u.bstrVal, SysStringLen(v.u.bstrVal)));
}

// A Variant slot that lives inside a byte block.
Variant* SlotAt(unsigned char* block, size_t offset) { return reinterpret_cast<Variant*>(block + offset); }
// Views the bytes at offset as a Variant in place; assigning through it overwrites the slot
// without clearing what it held.
const Variant* SlotAt(const unsigned char* block, size_t offset) {
  return reinterpret_cast<const Variant*>(block + offset);
}

const char* FailureKind(int rc) {
  switch (rc) {
    case 1: return "range error";
    case 2: return "integer overflow";
    case 3: return "floating-point fault";
    case 4: return "input/output error";
    default: return "failure";
  }
}

// Writes one fixed-size record per point, in the order of points, which ReadPoints relies on. Each
// record is zeroed first, so unused condition, species and replicate slots are 0. Replicates of
// output o start 48 bytes apart, eight per value, which is room for six, the kMaxReplicates limit.
// The solved flag is written as 0.
void WritePointFile(const std::string& path, const std::vector<Point>& points, const ModelFile& model) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) Fail(fmt::format("cannot create the point file {}", path));
  std::array<unsigned char, QUELLAR_POINT_RECORD_SIZE> rec{};
  for (const Point& p : points) {
    rec.fill(0);
    unsigned char* r = rec.data();
    Put<int16_t>(r, QF_USE, static_cast<int16_t>(static_cast<unsigned char>(p.use)));
    Put<int16_t>(r, QF_SOLVED, 0);
    for (size_t n = 0; n < model.conditions.size(); ++n) Put<double>(r, QF_CONDITIONS + 8 * n, p.conditions[n]);
    for (size_t s = 0; s < model.species.size(); ++s) Put<double>(r, QF_DATA + 8 * s, p.data[s]);
    for (size_t o = 0; o < model.outputs.size(); ++o) {
      Put<int16_t>(r, QF_REPLICATE_COUNT + 2 * o, static_cast<int16_t>(p.count[o]));
      for (size_t k = 0; k < static_cast<size_t>(p.count[o]); ++k)
        Put<double>(r, QF_REPLICATES + 48 * o + 8 * k, p.obs[o][k]);
    }
    out.write(reinterpret_cast<const char*>(r), static_cast<std::streamsize>(rec.size()));
  }
  out.close();
  // Checking after close also catches write errors that surface only when the buffer is flushed.
  if (!out) Fail(fmt::format("cannot write the point file {}", path));
}

}  // namespace

// Decodes UTF-8 by the lead byte's high bits into sequences of 1 to 4 bytes. A code point at or
// above 0x10000 becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving high unit
// 0xD800+0x3D = 0xD83D and low unit 0xDC00+0x200 = 0xDE00.
std::u16string ToUtf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    char32_t cp;
    size_t len;
    if (c < 0x80) cp = c, len = 1;
    else if ((c >> 5) == 6) cp = c & 0x1F, len = 2;
    else if ((c >> 4) == 14) cp = c & 0x0F, len = 3;
    else cp = c & 0x07, len = 4;
    // A sequence cut short by the end of the text ends decoding, and its bytes are dropped.
    if (i + len > text.size()) break;
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// Joins a high surrogate with the unit after it into one code point, then encodes by range. U+00E9
// is below 0x800 and becomes 0xC3 0xA9.
std::string ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size()) cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

ModuleRun::ModuleRun(const ModelFile& model, const std::vector<Point>& points) : model_(model), points_(points) {
  std::string base = "/tmp";
  if (const char* t = getenv("TMPDIR"); t && *t) base = t;
  std::string pattern = base + "/quellar-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the created directory's name.
  if (!mkdtemp(pattern.data())) Fail(fmt::format("cannot create a private temporary directory in {}", base));
  directory_ = pattern;
  point_file_ = directory_ + "/points.dat";
  try {
    WritePointFile(point_file_, points_, model_);
  } catch (...) {
    std::error_code ec;
    fs::remove_all(directory_, ec);
    throw;
  }

  unsigned char* r = record_.data();
  VariantInit(&model_slot_);
  for (Variant& v : species_) VariantInit(&v);
  *SlotAt(r, QR_FILE_NAME) = StringVariant(point_file_);
  Put<int16_t>(r, QR_ITERATE, -1);
  // Every count goes into the record as a 16-bit integer; the limits checked in common.h keep them
  // within that range.
  Put<int16_t>(r, QR_NESPECES, static_cast<int16_t>(model_.species.size()));
  Put<int16_t>(r, QR_NDATA, static_cast<int16_t>(points_.size()));
  Put<int16_t>(r, QR_NPARAMETRES, static_cast<int16_t>(model_.conditions.size()));
  Put<int16_t>(r, QR_NAJUSTABLES, static_cast<int16_t>(model_.parameters.size()));
  Put<int16_t>(r, QR_NSORTIES, static_cast<int16_t>(model_.outputs.size()));
  Put<double>(r, QR_WEIGHT_EXPONENT, model_.settings.weight_exponent);
  Put<double>(r, QR_SOLVE_TOLERANCE, model_.settings.solve_tolerance);
  Put<double>(r, QR_DAMPING, model_.settings.damping);
  Put<double>(r, QR_RELATIVE_TOLERANCE, model_.settings.relative_tolerance);
  for (size_t o = 0; o < model_.outputs.size(); ++o) {
    *SlotAt(r, QR_OUTPUT_TEXT + 16 * o) = StringVariant(model_.outputs[o].formula);
    Put<int16_t>(r, QR_NUPLETS + 2 * o, static_cast<int16_t>(model_.outputs[o].replicates));
  }
  model_slot_ = StringVariant(model_.model);
  for (size_t s = 0; s < model_.species.size(); ++s) {
    // A species maximum is stored only when given, and its slot otherwise stays as VariantInit
    // left it. The total in slot 12+s is always stored; 12 matches kMaxSpecies.
    if (!model_.species[s].maximum.empty()) species_[s] = StringVariant(model_.species[s].maximum);
    species_[12 + s] = StringVariant(model_.species[s].total);
  }
  unsigned char* b = parameters_.data();
  for (size_t p = 0; p < model_.parameters.size(); ++p) {
    const ParameterSpec& ps = model_.parameters[p];
    if (!ps.maximum.empty()) *SlotAt(b, QP_MAXIMUM_TEXT + 16 * p) = StringVariant(ps.maximum);
    if (!ps.equal_to.empty()) *SlotAt(b, QP_EQUAL_TEXT + 16 * p) = StringVariant(ps.equal_to);
    Put<double>(b, QP_VALUE + 8 * p, ps.value);
    // Adjustable is stored as -1 for true and 0 for false; Adjustable() reads any nonzero value as
    // true.
    Put<int16_t>(b, QP_ADJUSTABLE + 2 * p, ps.adjustable ? -1 : 0);
  }
}

// Release runs first, so Fin sees the blocks before their strings are freed. The loops clear every
// output and parameter text slot up to the table sizes 12 and 30, not only those of this model.
// Removal errors are ignored through ec.
ModuleRun::~ModuleRun() {
  Release();
  VariantClear(&model_slot_);
  for (Variant& v : species_) VariantClear(&v);
  for (size_t o = 0; o < 12; ++o) VariantClear(SlotAt(record_.data(), QR_OUTPUT_TEXT + 16 * o));
  VariantClear(SlotAt(record_.data(), QR_FILE_NAME));
  for (size_t p = 0; p < 30; ++p) {
    VariantClear(SlotAt(parameters_.data(), QP_MAXIMUM_TEXT + 16 * p));
    VariantClear(SlotAt(parameters_.data(), QP_EQUAL_TEXT + 16 * p));
  }
  std::error_code ec;
  fs::remove_all(directory_, ec);
}

// Does nothing without a trace stream. Otherwise it prints the entry, its return code, the
// module's last failure text and the 16-bit record words from QR_ITERATE to QR_STATUS. The doubles
// are printed as raw hexadecimal bits, so runs can be compared exactly. The texts, the parameters,
// and the point file's size and hash follow.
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
  for (size_t o = 0; o < model_.outputs.size(); ++o)
    fmt::print(trace, "  output {} {}\n", o + 1, VariantString(*SlotAt(r, QR_OUTPUT_TEXT + 16 * o)));
  for (size_t s = 0; s < model_.species.size(); ++s)
    fmt::print(trace, "  species {} max={} total={} derivative={}\n", s + 1, VariantString(species_[s]),
               VariantString(species_[12 + s]), VariantString(species_[24 + s]));
  for (size_t p = 0; p < model_.parameters.size(); ++p)
    fmt::print(trace, "  parameter {} {:016x} {:016x} {} max={} equal={}\n", p + 1, bits(b, QP_VALUE + 8 * p),
               bits(b, QP_SD + 8 * p), Get<int16_t>(b, QP_ADJUSTABLE + 2 * p),
               VariantString(*SlotAt(b, QP_MAXIMUM_TEXT + 16 * p)), VariantString(*SlotAt(b, QP_EQUAL_TEXT + 16 * p)));
  // FNV-1a over the point file's bytes.
  std::ifstream in(point_file_, std::ios::binary);
  uint64_t hash = 14695981039346656037ull;
  size_t size = 0;
  // Each byte is hashed as unsigned, so bytes of 0x80 and above give the same hash whether char is
  // signed or not.
  for (char c; in.get(c); ++size) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  fmt::print(trace, "  point file {} bytes {:016x}\n", size, hash);
  std::fflush(trace);
}

// Every call is traced, including successful ones. On a nonzero return, the failure text and info
// are kept in failure and failure_info before Fail throws.
void ModuleRun::CheckCall(int rc, const char* entry) {
  Trace(rc, entry);
  if (rc == 0) return;
  const char* text = Quellar_LastFailure();
  failure = text ? text : "";
  Quellar_LastFailureInfo(&failure_info);
  Fail(fmt::format("the module's {} failed ({}): {}", entry, FailureKind(rc), failure.empty() ? "no detail" : failure));
}

// loaded_ is set only after CheckCall returns, so a failed Calcul_initial throws first and Release
// later skips Fin. The result is the status field the call left in the record.
int ModuleRun::Initial() {
  int rc = Calcul_initial(&model_slot_, record_.data(), species_.data(), parameters_.data());
  CheckCall(rc, "Calcul_initial");
  loaded_ = true;
  return Statistics().status;
}

void ModuleRun::Step() { CheckCall(Changement_parametres(record_.data(), parameters_.data()), "Changement_parametres"); }

void ModuleRun::Final() { CheckCall(Calcul_final(record_.data(), parameters_.data()), "Calcul_final"); }

// Clearing loaded_ before Fin makes a second Release, or the one in the destructor, do nothing.
// Fin's return code is only traced, never checked.
void ModuleRun::Release() {
  if (!loaded_) return;
  loaded_ = false;
  Trace(Fin(record_.data()), "Fin");  // does nothing after a call that left Status non-zero
}

// Reads the texts back from the module's slots, so they show whatever the module left there. The
// derivative slots 24+s are never filled by the constructor.
PreparedTexts ModuleRun::Texts() const {
  PreparedTexts t;
  t.model = VariantString(model_slot_);
  for (size_t s = 0; s < model_.species.size(); ++s) {
    t.species_maximum.push_back(VariantString(species_[s]));
    t.species_total.push_back(VariantString(species_[12 + s]));
    t.species_derivative.push_back(VariantString(species_[24 + s]));
  }
  for (size_t p = 0; p < model_.parameters.size(); ++p) {
    t.parameter_maximum.push_back(VariantString(*SlotAt(parameters_.data(), QP_MAXIMUM_TEXT + 16 * p)));
    t.parameter_equal_to.push_back(VariantString(*SlotAt(parameters_.data(), QP_EQUAL_TEXT + 16 * p)));
  }
  for (size_t o = 0; o < model_.outputs.size(); ++o)
    t.outputs.push_back(VariantString(*SlotAt(record_.data(), QR_OUTPUT_TEXT + 16 * o)));
  return t;
}

// Decodes the record's fields; each 16-bit flag counts as true when it is nonzero.
RecordStatistics ModuleRun::Statistics() const {
  const unsigned char* r = record_.data();
  RecordStatistics s;
  s.residual_variance = Get<double>(r, QR_RESIDUAL_VARIANCE);
  s.pure_error_variance = Get<double>(r, QR_PURE_ERROR_VARIANCE);
  s.determination = Get<double>(r, QR_DETERMINATION);
  s.freedom_fit = Get<int16_t>(r, QR_FREEDOM_FIT);
  s.freedom_replicates = Get<int16_t>(r, QR_FREEDOM_REPLICATES);
  s.all_solved = Get<int16_t>(r, QR_ALL_SOLVED) != 0;
  s.converged = Get<int16_t>(r, QR_CONVERGED) != 0;
  s.status = Get<int16_t>(r, QR_STATUS);
  return s;
}

// Parameter numbers are 1-based, so p = 1 reads the double at QP_VALUE itself.
double ModuleRun::Value(int p) const { return Get<double>(parameters_.data(), QP_VALUE + 8 * static_cast<size_t>(p - 1)); }
double ModuleRun::SD(int p) const { return Get<double>(parameters_.data(), QP_SD + 8 * static_cast<size_t>(p - 1)); }
bool ModuleRun::Adjustable(int p) const {
  return Get<int16_t>(parameters_.data(), QP_ADJUSTABLE + 2 * static_cast<size_t>(p - 1)) != 0;
}

// Starts from copies of the input points and overwrites only solved, data and computed from each
// record, in the order they were written; conditions and observations keep their input values. A
// file shorter than the points fails.
std::vector<Point> ModuleRun::ReadPoints() const {
  std::ifstream in(point_file_, std::ios::binary);
  if (!in) Fail(fmt::format("cannot read back the point file {}", point_file_));
  std::vector<Point> out = points_;
  std::array<unsigned char, QUELLAR_POINT_RECORD_SIZE> rec{};
  for (Point& p : out) {
    if (!in.read(reinterpret_cast<char*>(rec.data()), static_cast<std::streamsize>(rec.size())))
      Fail(fmt::format("the module's point file {} is short", point_file_));
    const unsigned char* r = rec.data();
    p.solved = Get<int16_t>(r, QF_SOLVED) != 0;
    for (size_t s = 0; s < model_.species.size(); ++s) p.data[s] = Get<double>(r, QF_DATA + 8 * s);
    for (size_t o = 0; o < model_.outputs.size(); ++o) p.computed[o] = Get<double>(r, QF_COMPUTED + 8 * o);
  }
  return out;
}

}  // namespace qhost
