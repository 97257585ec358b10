/*
 * Helpers for a test host that drive the module the way a host does, byte by byte. Point records
 * are packed into fixed-size byte records and back, and written to or read from point files. UTF-8
 * test strings are turned into platform strings held in Variant slots. HostModel ties these
 * together: Build fills the record, species and parameter blocks and writes the point file, then
 * each entry-point call passes those same blocks and pairs the return code with the library's last
 * failure. Accessors read results back from fixed offsets, indexed from 1.
 */
#include "test_host.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <oleauto.h>
#else
#include <dlfcn.h>
#endif

namespace qtest {

// File names are UTF-8 in the tests; a path made from UTF-8 opens them by their UTF-16 form on
// Windows.
static std::filesystem::path PathOf(const std::string& utf8) {
  // Reinterpreting the bytes as char8_t keeps a non-ASCII name such as "é" as one code point, so
  // it is not read in the local code page.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}
static std::string Utf8Of(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

// ---- point file -------------------------------------------------------------------

PointRecord Point(char use, std::vector<double> data, std::vector<std::vector<double>> observations,
                  std::vector<double> conditions) {
  // Fields not given keep PointRecord's defaults: use 'Y' is overwritten here, solved 0, and
  // computed values stay zero.
  PointRecord p;
  p.use = static_cast<int16_t>(use);
  // at() throws std::out_of_range when more values are given than the record holds: 12 data, 6
  // conditions, 12 outputs or 6 replicates per output.
  for (size_t i = 0; i < data.size(); ++i) p.data.at(i) = data[i];
  for (size_t i = 0; i < conditions.size(); ++i) p.conditions.at(i) = conditions[i];
  for (size_t o = 0; o < observations.size(); ++o) {
    // The replicate count is the size of each observation list, so {{0.5, 0.52}} gives count[0] =
    // 2 and replicate[0] = {0.5, 0.52, 0, ...}.
    p.count.at(o) = static_cast<int16_t>(observations[o].size());
    for (size_t r = 0; r < observations[o].size(); ++r) p.replicate.at(o).at(r) = observations[o][r];
  }
  return p;
}

namespace {
template <class T>
void Put(unsigned char* rec, size_t offset, T v) {
  // memcpy lets a value of any type land at any byte offset of the record, with no alignment or
  // aliasing rule broken.
  std::memcpy(rec + offset, &v, sizeof v);
}
template <class T>
T Take(const unsigned char* rec, size_t offset) {
  T v;
  std::memcpy(&v, rec + offset, sizeof v);
  return v;
}
}  // namespace

std::array<unsigned char, QUELLAR_POINT_RECORD_SIZE> EncodePoint(const PointRecord& p) {
  // Zero-initialised so that any byte no field covers is written as zero.
  std::array<unsigned char, QUELLAR_POINT_RECORD_SIZE> rec{};
  Put(rec.data(), QF_USE, p.use);
  Put(rec.data(), QF_SOLVED, p.solved);
  // Each field is written at its QF_ offset, with a stride equal to the element size: 8 for a
  // double, 2 for an int16_t.
  for (size_t n = 0; n < 6; ++n) Put(rec.data(), QF_CONDITIONS + 8 * n, p.conditions[n]);
  for (size_t s = 0; s < 12; ++s) Put(rec.data(), QF_DATA + 8 * s, p.data[s]);
  for (size_t o = 0; o < 12; ++o) {
    Put(rec.data(), QF_REPLICATE_COUNT + 2 * o, p.count[o]);
    // Each output owns 48 bytes of replicates (6 doubles): output index 2, replicate 3 lands at
    // QF_REPLICATES + 96 + 24 = QF_REPLICATES + 120.
    for (size_t r = 0; r < 6; ++r) Put(rec.data(), QF_REPLICATES + 48 * o + 8 * r, p.replicate[o][r]);
    Put(rec.data(), QF_COMPUTED + 8 * o, p.computed[o]);
  }
  return rec;
}

// Exact inverse of EncodePoint, using the same offsets and strides, so
// DecodePoint(EncodePoint(p).data()) gives back p field for field.
PointRecord DecodePoint(const unsigned char* rec) {
  PointRecord p;
  p.use = Take<int16_t>(rec, QF_USE);
  p.solved = Take<int16_t>(rec, QF_SOLVED);
  for (size_t n = 0; n < 6; ++n) p.conditions[n] = Take<double>(rec, QF_CONDITIONS + 8 * n);
  for (size_t s = 0; s < 12; ++s) p.data[s] = Take<double>(rec, QF_DATA + 8 * s);
  for (size_t o = 0; o < 12; ++o) {
    p.count[o] = Take<int16_t>(rec, QF_REPLICATE_COUNT + 2 * o);
    for (size_t r = 0; r < 6; ++r) p.replicate[o][r] = Take<double>(rec, QF_REPLICATES + 48 * o + 8 * r);
    p.computed[o] = Take<double>(rec, QF_COMPUTED + 8 * o);
  }
  return p;
}

void WritePoints(const std::string& path, const std::vector<PointRecord>& points) {
  // trunc empties an existing file first; an empty vector leaves an empty file.
  std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
  for (const PointRecord& p : points) {
    auto rec = EncodePoint(p);
    out.write(reinterpret_cast<const char*>(rec.data()), static_cast<std::streamsize>(rec.size()));
  }
  // The stream is checked once after every write, so a failed open or any failed write throws.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<PointRecord> ReadPoints(const std::string& path) {
  // A missing file fails the first read and gives an empty vector.
  std::ifstream in(PathOf(path), std::ios::binary);
  std::vector<PointRecord> points;
  std::array<unsigned char, QUELLAR_POINT_RECORD_SIZE> rec;
  // The loop stops at the first read that cannot fill a whole record, so a trailing partial record
  // is dropped.
  while (in.read(reinterpret_cast<char*>(rec.data()), static_cast<std::streamsize>(rec.size())))
    points.push_back(DecodePoint(rec.data()));
  return points;
}

long FileSize(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports a missing file through ec instead of throwing.
  auto size = std::filesystem::file_size(PathOf(path), ec);
  return ec ? -1 : static_cast<long>(size);
}

bool FileExists(const std::string& path) { return std::filesystem::exists(PathOf(path)); }

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ---- strings ----------------------------------------------------------------------

std::u16string ToU16(const std::string& s) {
  std::u16string out;
  // Decodes one UTF-8 sequence per pass; the lead byte's high bits give its length. Example: "é"
  // is C3 A9, C3 >> 5 is 6, so n = 2, cp = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t n;
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1Fu; n = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0Fu; n = 3; }
    else { cp = c & 0x07u; n = 4; }
    // The check against s.size() keeps a sequence cut short at the end of the string from reading
    // past it.
    for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    i += n;
    // Code points above the BMP become a surrogate pair. Example: U+1F600 minus 0x10000 is 0xF600,
    // giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string ToU8(const std::u16string& t) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    char32_t cp = t[i];
    // A high surrogate with a unit after it is joined with that unit: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600, and the second unit is skipped.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < t.size()) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (t[i + 1] - 0xDC00u);
      ++i;
    }
    // The output length follows the code point's range: 1 byte below 0x80, 2 below 0x800, 3 below
    // 0x10000, otherwise 4.
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

#ifdef _WIN32

char16_t* NewString(const std::u16string& text) {
  // The string comes from oleaut32's allocator, so a slot holding it can be freed by VariantClear
  // on the host's side.
  return reinterpret_cast<char16_t*>(
      SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size())));
}
uint32_t StringLength(const char16_t* text) { return SysStringLen(reinterpret_cast<BSTR>(const_cast<char16_t*>(text))); }

// Through a VARIANT of the system's size: a slot is 16 bytes, a 64-bit VARIANT 24.
void ClearSlot(Variant* slot) {
  VARIANT v;
  VariantInit(&v);
  // The 16-byte slot is copied into a zeroed system VARIANT before clearing, and the slot is
  // zeroed afterwards so it reads as empty.
  std::memcpy(&v, slot, sizeof(Variant));
  VariantClear(&v);
  std::memset(slot, 0, sizeof(Variant));
}

#else

char16_t* NewString(const std::u16string& text) {
  return SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
}
uint32_t StringLength(const char16_t* text) { return SysStringLen(text); }
void ClearSlot(Variant* slot) { VariantClear(slot); }

#endif

std::string SlotString(const Variant* slot) {
  Variant v;
  // Working on a copy lets a slot at any byte offset of a block be read without an aligned access.
  std::memcpy(&v, slot, sizeof v);
  if (v.vt == QUELLAR_VT_EMPTY) return "";
  if (v.vt != QUELLAR_VT_BSTR) return "<type " + std::to_string(v.vt) + ">";
  // A string slot with a null pointer reads as "", the same as an empty slot.
  if (v.u.bstrVal == nullptr) return "";
  return ToU8(std::u16string(v.u.bstrVal, StringLength(v.u.bstrVal)));
}

void SetSlotString(Variant* slot, const std::string& utf8) {
  // The old string is freed first, so calling this again on the same slot does not leak the
  // previous value.
  ClearSlot(slot);
  Variant v;
  std::memset(&v, 0, sizeof v);
  v.vt = QUELLAR_VT_BSTR;
  v.u.bstrVal = NewString(ToU16(utf8));
  std::memcpy(slot, &v, sizeof v);
}

// ---- floating-point control ---------------------------------------------------------

FpControl ReadFpControl() {
  FpControl c;
  // fnstcw stores the x87 control word and stmxcsr stores the SSE control/status register, which
  // together hold the precision, rounding and flush-to-zero settings.
  __asm__ volatile("fnstcw %0" : "=m"(c.x87));
  __asm__ volatile("stmxcsr %0" : "=m"(c.mxcsr));
  return c;
}

static void WriteFpControl(FpControl c) {
  __asm__ volatile("fldcw %0" : : "m"(c.x87));
  __asm__ volatile("ldmxcsr %0" : : "m"(c.mxcsr));
}

// The current settings are saved before the new ones are loaded, and the destructor loads them
// back even when a test returns early.
FpControlScope::FpControlScope(FpControl c) : saved_(ReadFpControl()) { WriteFpControl(c); }
FpControlScope::~FpControlScope() { WriteFpControl(saved_); }

// ---- the exported functions ---------------------------------------------------------

#ifdef _WIN32

LoadedLibrary::LoadedLibrary(const std::string& path) {
  handle_ = LoadLibraryW(PathOf(path).wstring().c_str());
  // GetLastError's code goes into the message, since a null handle alone does not say why loading
  // failed.
  if (handle_ == nullptr) throw std::runtime_error("cannot load " + path + ": error " + std::to_string(GetLastError()));
}
LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}
void* LoadedLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}
bool LoadedLibrary::Unload() {
  const bool done = FreeLibrary(static_cast<HMODULE>(handle_)) != 0;
  // The handle is cleared whatever FreeLibrary returned, so the destructor does not free it a
  // second time.
  handle_ = nullptr;
  return done;
}

#else

LoadedLibrary::LoadedLibrary(const std::string& path) {
  // RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than at a later
  // call; RTLD_LOCAL keeps this copy's symbols out of the global scope.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error("cannot load " + path + ": " + dlerror());
}
LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}
void* LoadedLibrary::Symbol(const char* name) const { return dlsym(handle_, name); }
bool LoadedLibrary::Unload() {
  const bool done = dlclose(handle_) == 0;
  handle_ = nullptr;
  return done;
}

#endif

Entries LoadedLibrary::entries() const {
  Entries e;
  e.calcul_initial = reinterpret_cast<decltype(e.calcul_initial)>(Symbol("Calcul_initial"));
  e.changement_parametres = reinterpret_cast<decltype(e.changement_parametres)>(Symbol("Changement_parametres"));
  e.calcul_final = reinterpret_cast<decltype(e.calcul_final)>(Symbol("Calcul_final"));
  e.fin = reinterpret_cast<decltype(e.fin)>(Symbol("Fin"));
  e.last_failure = reinterpret_cast<decltype(e.last_failure)>(Symbol("Quellar_LastFailure"));
  // All entry points must resolve; Quellar_LastFailureInfo is required only outside Windows, where
  // it is exported.
  bool complete = e.calcul_initial && e.changement_parametres && e.calcul_final && e.fin && e.last_failure;
#ifndef _WIN32
  e.last_failure_info = reinterpret_cast<decltype(e.last_failure_info)>(Symbol("Quellar_LastFailureInfo"));
  complete = complete && e.last_failure_info;
#endif
  if (!complete) throw std::runtime_error("library lacks an entry point");
  return e;
}

std::string LibraryPath() {
#ifdef QUELLAR_SO_PATH
  return QUELLAR_SO_PATH;
#else
  throw std::runtime_error("this program was built without the path of the library");
#endif
}

std::string MakeTemporaryDirectory() {
  // Host threads make their directories at once (the concurrent-hosts test): one generator each.
  thread_local std::mt19937_64 serial{std::random_device{}()};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, "quellar-host-%016llx", static_cast<unsigned long long>(serial()));
    std::error_code ec;
    // create_directory returns false when the name already exists, so a clash just moves on to the
    // next name, for up to 100 tries.
    if (std::filesystem::create_directory(base / name, ec)) return Utf8Of(base / name);
  }
  throw std::runtime_error("cannot create a temporary directory");
}

// ---- the host ---------------------------------------------------------------------

HostModel::HostModel() {
  std::memset(&model_slot, 0, sizeof model_slot);
  std::memset(record, 0, sizeof record);
  std::memset(parameter_block, 0, sizeof parameter_block);
  std::memset(species_block, 0, sizeof species_block);
  dir = MakeTemporaryDirectory();
  file = dir + "/points.dat";
}

// A directory passed in belongs to the caller: own_dir_ is false, so the destructor leaves it in
// place.
HostModel::HostModel(const std::string& directory) : dir(directory), own_dir_(false) {
  std::memset(&model_slot, 0, sizeof model_slot);
  std::memset(record, 0, sizeof record);
  std::memset(parameter_block, 0, sizeof parameter_block);
  std::memset(species_block, 0, sizeof species_block);
  file = dir + "/points.dat";
}

HostModel::~HostModel() {
  // Every string slot is freed, including all 36 species slots, even those Build never set.
  ClearSlot(&model_slot);
  ClearSlot(RecordSlot(QR_FILE_NAME));
  for (size_t o = 0; o < 12; ++o) ClearSlot(RecordSlot(QR_OUTPUT_TEXT + 16 * o));
  for (Variant& v : species_block) ClearSlot(&v);
  for (size_t p = 0; p < 30; ++p) {
    ClearSlot(ParameterSlot(QP_MAXIMUM_TEXT + 16 * p));
    ClearSlot(ParameterSlot(QP_EQUAL_TEXT + 16 * p));
  }
  std::error_code ec;
  if (own_dir_) std::filesystem::remove_all(PathOf(dir), ec);
}

void HostModel::Build() {
  // The limits are checked before anything is written, so a description too large for the blocks
  // leaves them untouched.
  if (species.size() > 12 || parameters.size() > 30 || outputs.size() > 12)
    throw std::runtime_error("more species, parameters or outputs than the blocks hold");
  SetSlotString(&model_slot, model);
  SetSlotString(RecordSlot(QR_FILE_NAME), file);
  // Each count defaults to the size of its list; a set optional writes its own value instead, so a
  // record can be made to disagree with the data it describes.
  Set<int16_t>(QR_NESPECES, nespeces.value_or(static_cast<int16_t>(species.size())));
  Set<int16_t>(QR_NDATA, ndata.value_or(static_cast<int16_t>(points.size())));
  Set<int16_t>(QR_NPARAMETRES, nparametres.value_or(static_cast<int16_t>(conditions)));
  Set<int16_t>(QR_NAJUSTABLES, najustables.value_or(static_cast<int16_t>(parameters.size())));
  Set<int16_t>(QR_NSORTIES, nsorties.value_or(static_cast<int16_t>(outputs.size())));
  Set<double>(QR_WEIGHT_EXPONENT, weight_exponent);
  Set<double>(QR_SOLVE_TOLERANCE, solve_tolerance);
  Set<double>(QR_DAMPING, damping);
  Set<double>(QR_RELATIVE_TOLERANCE, relative_tolerance);
  for (size_t o = 0; o < 12; ++o) {
    if (o < outputs.size()) SetSlotString(RecordSlot(QR_OUTPUT_TEXT + 16 * o), outputs[o]);
    // Outputs without a declared replicate count get 1; all 12 entries are written, even past the
    // number of outputs.
    Set<int16_t>(QR_NUPLETS + 2 * o, o < nuplets.size() ? nuplets[o] : int16_t{1});
  }
  for (size_t s = 0; s < species.size(); ++s) {
    // Species s puts its maximum in slot s and its total in slot 12 + s; slots 24 onward are read
    // by DerivativeText.
    SetSlotString(&species_block[s], species[s].maximum);
    SetSlotString(&species_block[12 + s], species[s].total);
  }
  for (size_t p = 0; p < parameters.size(); ++p) {
    SetSlotString(ParameterSlot(QP_MAXIMUM_TEXT + 16 * p), parameters[p].maximum);
    SetSlotString(ParameterSlot(QP_EQUAL_TEXT + 16 * p), parameters[p].equal_to);
    // Values and adjustable flags are copied byte for byte to their offsets in the parameter
    // block, with a stride of 8 and 2 respectively.
    std::memcpy(parameter_block + QP_VALUE + 8 * p, &parameters[p].value, 8);
    std::memcpy(parameter_block + QP_ADJUSTABLE + 2 * p, &parameters[p].adjustable, 2);
  }
  if (write_point_file) WritePoints(file, points);
  built_ = true;
}

CallResult HostModel::Result(int code) const {
  // The last failure is read right after the call, so it belongs to that call; info stays zeroed
  // wherever last_failure_info is not exported.
  CallResult r{code, entries.last_failure(), {}};
#ifndef _WIN32
  entries.last_failure_info(&r.info);
#endif
  return r;
}

CallResult HostModel::CalculInitial() {
  // Only CalculInitial builds on demand; the other calls use the blocks as the earlier calls left
  // them.
  if (!built_) Build();
  return Result(entries.calcul_initial(&model_slot, record, species_block, parameter_block));
}
CallResult HostModel::ChangementParametres() { return Result(entries.changement_parametres(record, parameter_block)); }
CallResult HostModel::CalculFinal() { return Result(entries.calcul_final(record, parameter_block)); }
CallResult HostModel::Fin() { return Result(entries.fin(record)); }

std::string HostModel::OutputText(int o) const {
  // Indices start at 1, so output 1 is read at QR_OUTPUT_TEXT and output o at QR_OUTPUT_TEXT + 16
  // * (o - 1).
  return SlotString(reinterpret_cast<const Variant*>(record + QR_OUTPUT_TEXT + 16 * (o - 1)));
}
std::string HostModel::ParameterMaximumText(int p) const {
  return SlotString(reinterpret_cast<const Variant*>(parameter_block + QP_MAXIMUM_TEXT + 16 * (p - 1)));
}
std::string HostModel::EqualText(int p) const {
  return SlotString(reinterpret_cast<const Variant*>(parameter_block + QP_EQUAL_TEXT + 16 * (p - 1)));
}
double HostModel::Value(int p) const {
  double v;
  // Parameter p's value is read at QP_VALUE + 8 * (p - 1), matching the stride Build uses to write
  // it.
  std::memcpy(&v, parameter_block + QP_VALUE + 8 * (p - 1), 8);
  return v;
}
double HostModel::SD(int p) const {
  double v;
  std::memcpy(&v, parameter_block + QP_SD + 8 * (p - 1), 8);
  return v;
}
int16_t HostModel::Adjustable(int p) const {
  int16_t v;
  std::memcpy(&v, parameter_block + QP_ADJUSTABLE + 2 * (p - 1), 2);
  return v;
}

}  // namespace qtest
