#include "test_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace qtest {

// ---- point file -------------------------------------------------------------------

PointRecord Point(char use, std::vector<double> data, std::vector<std::vector<double>> observations,
                  std::vector<double> conditions) {
  PointRecord p;
  p.use = static_cast<int16_t>(use);
  for (size_t i = 0; i < data.size(); ++i) p.data.at(i) = data[i];
  for (size_t i = 0; i < conditions.size(); ++i) p.conditions.at(i) = conditions[i];
  for (size_t o = 0; o < observations.size(); ++o) {
    p.count.at(o) = static_cast<int16_t>(observations[o].size());
    for (size_t r = 0; r < observations[o].size(); ++r) p.replicate.at(o).at(r) = observations[o][r];
  }
  return p;
}

namespace {
template <class T>
void Put(unsigned char* rec, size_t offset, T v) {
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
  std::array<unsigned char, QUELLAR_POINT_RECORD_SIZE> rec{};
  Put(rec.data(), QF_USE, p.use);
  Put(rec.data(), QF_SOLVED, p.solved);
  for (size_t n = 0; n < 6; ++n) Put(rec.data(), QF_CONDITIONS + 8 * n, p.conditions[n]);
  for (size_t s = 0; s < 12; ++s) Put(rec.data(), QF_DATA + 8 * s, p.data[s]);
  for (size_t o = 0; o < 12; ++o) {
    Put(rec.data(), QF_REPLICATE_COUNT + 2 * o, p.count[o]);
    for (size_t r = 0; r < 6; ++r) Put(rec.data(), QF_REPLICATES + 48 * o + 8 * r, p.replicate[o][r]);
    Put(rec.data(), QF_COMPUTED + 8 * o, p.computed[o]);
  }
  return rec;
}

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
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const PointRecord& p : points) {
    auto rec = EncodePoint(p);
    out.write(reinterpret_cast<const char*>(rec.data()), static_cast<std::streamsize>(rec.size()));
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<PointRecord> ReadPoints(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<PointRecord> points;
  std::array<unsigned char, QUELLAR_POINT_RECORD_SIZE> rec;
  while (in.read(reinterpret_cast<char*>(rec.data()), static_cast<std::streamsize>(rec.size())))
    points.push_back(DecodePoint(rec.data()));
  return points;
}

long FileSize(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<long>(size);
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ---- strings ----------------------------------------------------------------------

std::u16string ToU16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t n;
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1Fu; n = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0Fu; n = 3; }
    else { cp = c & 0x07u; n = 4; }
    for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    i += n;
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
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < t.size()) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (t[i + 1] - 0xDC00u);
      ++i;
    }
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

std::string SlotString(const Variant* slot) {
  Variant v;
  std::memcpy(&v, slot, sizeof v);
  if (v.vt == QUELLAR_VT_EMPTY) return "";
  if (v.vt != QUELLAR_VT_BSTR) return "<type " + std::to_string(v.vt) + ">";
  if (v.u.bstrVal == nullptr) return "";
  return ToU8(std::u16string(v.u.bstrVal, SysStringLen(v.u.bstrVal)));
}

void SetSlotString(Variant* slot, const std::string& utf8) {
  VariantClear(slot);
  std::u16string t = ToU16(utf8);
  Variant v;
  VariantInit(&v);
  v.vt = QUELLAR_VT_BSTR;
  v.u.bstrVal = SysAllocStringLen(t.data(), static_cast<uint32_t>(t.size()));
  std::memcpy(slot, &v, sizeof v);
}

// ---- floating-point control ---------------------------------------------------------

FpControl ReadFpControl() {
  FpControl c;
  __asm__ volatile("fnstcw %0" : "=m"(c.x87));
  __asm__ volatile("stmxcsr %0" : "=m"(c.mxcsr));
  return c;
}

static void WriteFpControl(FpControl c) {
  __asm__ volatile("fldcw %0" : : "m"(c.x87));
  __asm__ volatile("ldmxcsr %0" : : "m"(c.mxcsr));
}

FpControlScope::FpControlScope(FpControl c) : saved_(ReadFpControl()) { WriteFpControl(c); }
FpControlScope::~FpControlScope() { WriteFpControl(saved_); }

// ---- the exported functions ---------------------------------------------------------

Entries EntriesOf(void* library) {
  Entries e;
  e.calcul_initial = reinterpret_cast<decltype(e.calcul_initial)>(dlsym(library, "Calcul_initial"));
  e.changement_parametres =
      reinterpret_cast<decltype(e.changement_parametres)>(dlsym(library, "Changement_parametres"));
  e.calcul_final = reinterpret_cast<decltype(e.calcul_final)>(dlsym(library, "Calcul_final"));
  e.fin = reinterpret_cast<decltype(e.fin)>(dlsym(library, "Fin"));
  e.last_failure = reinterpret_cast<decltype(e.last_failure)>(dlsym(library, "Quellar_LastFailure"));
  e.last_failure_info = reinterpret_cast<decltype(e.last_failure_info)>(dlsym(library, "Quellar_LastFailureInfo"));
  if (!e.calcul_initial || !e.changement_parametres || !e.calcul_final || !e.fin || !e.last_failure ||
      !e.last_failure_info)
    throw std::runtime_error("library lacks an entry point");
  return e;
}

// ---- the host ---------------------------------------------------------------------

HostModel::HostModel() {
  VariantInit(&model_slot);
  std::memset(record, 0, sizeof record);
  std::memset(parameter_block, 0, sizeof parameter_block);
  for (Variant& v : species_block) VariantInit(&v);
  char name[] = "/tmp/quellar-host-XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("cannot create a temporary directory");
  dir = name;
  file = dir + "/points.dat";
}

HostModel::HostModel(const std::string& directory) : dir(directory), own_dir_(false) {
  VariantInit(&model_slot);
  std::memset(record, 0, sizeof record);
  std::memset(parameter_block, 0, sizeof parameter_block);
  for (Variant& v : species_block) VariantInit(&v);
  file = dir + "/points.dat";
}

HostModel::~HostModel() {
  VariantClear(&model_slot);
  VariantClear(RecordSlot(QR_FILE_NAME));
  for (size_t o = 0; o < 12; ++o) VariantClear(RecordSlot(QR_OUTPUT_TEXT + 16 * o));
  for (Variant& v : species_block) VariantClear(&v);
  for (size_t p = 0; p < 30; ++p) {
    VariantClear(ParameterSlot(QP_MAXIMUM_TEXT + 16 * p));
    VariantClear(ParameterSlot(QP_EQUAL_TEXT + 16 * p));
  }
  std::error_code ec;
  if (own_dir_) std::filesystem::remove_all(dir, ec);
}

void HostModel::Build() {
  if (species.size() > 12 || parameters.size() > 30 || outputs.size() > 12)
    throw std::runtime_error("more species, parameters or outputs than the blocks hold");
  SetSlotString(&model_slot, model);
  SetSlotString(RecordSlot(QR_FILE_NAME), file);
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
    Set<int16_t>(QR_NUPLETS + 2 * o, o < nuplets.size() ? nuplets[o] : int16_t{1});
  }
  for (size_t s = 0; s < species.size(); ++s) {
    SetSlotString(&species_block[s], species[s].maximum);
    SetSlotString(&species_block[12 + s], species[s].total);
  }
  for (size_t p = 0; p < parameters.size(); ++p) {
    SetSlotString(ParameterSlot(QP_MAXIMUM_TEXT + 16 * p), parameters[p].maximum);
    SetSlotString(ParameterSlot(QP_EQUAL_TEXT + 16 * p), parameters[p].equal_to);
    std::memcpy(parameter_block + QP_VALUE + 8 * p, &parameters[p].value, 8);
    std::memcpy(parameter_block + QP_ADJUSTABLE + 2 * p, &parameters[p].adjustable, 2);
  }
  if (write_point_file) WritePoints(file, points);
  built_ = true;
}

CallResult HostModel::Result(int code) const {
  CallResult r{code, entries.last_failure(), {}};
  entries.last_failure_info(&r.info);
  return r;
}

CallResult HostModel::CalculInitial() {
  if (!built_) Build();
  return Result(entries.calcul_initial(&model_slot, record, species_block, parameter_block));
}
CallResult HostModel::ChangementParametres() { return Result(entries.changement_parametres(record, parameter_block)); }
CallResult HostModel::CalculFinal() { return Result(entries.calcul_final(record, parameter_block)); }
CallResult HostModel::Fin() { return Result(entries.fin(record)); }

std::string HostModel::OutputText(int o) const {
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
