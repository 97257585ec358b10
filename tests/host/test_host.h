// A test host: builds the blocks that a host passes to the module byte by byte, writes and
// reads point files, calls the exported functions and reads back what a host sees.
//
//   HostModel m;
//   m.model = "F1+A1*F1*F2";
//   m.species = {{"D1"}, {"D2"}};          // {Total, Maximum}
//   m.parameters = {{1000.0}};             // {Value, Adjustable, Maximum, Equal_to}
//   m.outputs = {"A2*F1/D1"};
//   m.points = {Point('Y', {1e-3, 2e-3}, {{0.5, 0.52}})};
//   CallResult r = m.CalculInitial();
//   EXPECT_EQ(r.code, 0) << r.failure;
//   EXPECT_EQ(m.Status(), 0);
//   auto back = m.FilePoints();             // the rewritten point file
//
// Each HostModel works in a temporary directory of its own, removed with it.
//
// The same host runs on Linux (the library's own strings) and on Windows (oleaut32's
// strings, the DLL loaded as a host loads it).
#pragma once

#include "quellar.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace qtest {

// ---- point file -------------------------------------------------------------------

// One 844-byte record of the point file, field by field.
struct PointRecord {
  int16_t use = 'Y';
  int16_t solved = 0;
  std::array<double, 6> conditions{};
  std::array<double, 12> data{};
  std::array<int16_t, 12> count{};
  std::array<std::array<double, 6>, 12> replicate{};
  std::array<double, 12> computed{};
};

// A point from its selection code, its data D1.., its observations per output and its
// conditions P1..; the replicate counts are the sizes of the observation lists.
PointRecord Point(char use, std::vector<double> data, std::vector<std::vector<double>> observations = {},
                  std::vector<double> conditions = {});

std::array<unsigned char, QUELLAR_POINT_RECORD_SIZE> EncodePoint(const PointRecord& p);
PointRecord DecodePoint(const unsigned char* record);
void WritePoints(const std::string& path, const std::vector<PointRecord>& points);
std::vector<PointRecord> ReadPoints(const std::string& path);  // every whole record
long FileSize(const std::string& path);                         // -1 when the file is missing
bool FileExists(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);

// ---- strings ----------------------------------------------------------------------

std::u16string ToU16(const std::string& utf8);
std::string ToU8(const std::u16string& text);
// Text of a slot as a host reads it: the string of a string slot, "" for an empty slot,
// "<type N>" for anything else.
std::string SlotString(const Variant* slot);
// Frees the slot's string (if any) and stores a new string holding `utf8`.
void SetSlotString(Variant* slot, const std::string& utf8);
// Frees what the slot holds and leaves it empty (VariantClear of the platform's strings).
void ClearSlot(Variant* slot);
// The platform's strings: the library's own on Linux, oleaut32's on Windows.
char16_t* NewString(const std::u16string& text);
uint32_t StringLength(const char16_t* text);

// ---- floating-point control ---------------------------------------------------------

struct FpControl {
  uint16_t x87;
  uint32_t mxcsr;
  bool operator==(const FpControl&) const = default;
};
FpControl ReadFpControl();
// A host environment unlike the module's: 53-bit precision, rounding up, flush to zero.
constexpr FpControl kUnusualHostFp{0x0A7F, 0xDFC0};

// Sets a floating-point control for its scope and puts the previous one back.
class FpControlScope {
 public:
  explicit FpControlScope(FpControl c);
  ~FpControlScope();
  FpControlScope(const FpControlScope&) = delete;
  FpControlScope& operator=(const FpControlScope&) = delete;

 private:
  FpControl saved_;
};

// ---- the exported functions ---------------------------------------------------------

struct Entries {
  decltype(&::Calcul_initial) calcul_initial = &::Calcul_initial;
  decltype(&::Changement_parametres) changement_parametres = &::Changement_parametres;
  decltype(&::Calcul_final) calcul_final = &::Calcul_final;
  decltype(&::Fin) fin = &::Fin;
  decltype(&::Quellar_LastFailure) last_failure = &::Quellar_LastFailure;
#ifndef _WIN32
  decltype(&::Quellar_LastFailureInfo) last_failure_info = &::Quellar_LastFailureInfo;
#endif
};

// A copy of the library loaded as a host loads it (dlopen, LoadLibraryW), unloaded with it.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::string& path);
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  void* Symbol(const char* name) const;  // nullptr when the library lacks it
  Entries entries() const;               // its entry points (throws when one is missing)
  bool Unload();                         // true when the system unloaded it

 private:
  void* handle_ = nullptr;
};

// The path of the library the tests were built with (the Linux .so, the DLL).
std::string LibraryPath();
// A fresh temporary directory (removed by the caller).
std::string MakeTemporaryDirectory();

// Whether the library gives the context of a failed call as numbers (Quellar_LastFailureInfo):
// the Windows DLL exports the message alone.
#ifdef _WIN32
constexpr bool kFailureInfoExported = false;
#else
constexpr bool kFailureInfoExported = true;
#endif

struct CallResult {
  int code;
  std::string failure;  // Quellar_LastFailure() after the call
  QuellarFailure info;  // Quellar_LastFailureInfo() after the call (zero where not exported)
};

// ---- the host ---------------------------------------------------------------------

struct HostSpecies {
  std::string total;
  std::string maximum;
};

struct HostParameter {
  double value = 0;
  int16_t adjustable = -1;
  std::string maximum;
  std::string equal_to;
};

class HostModel {
 public:
  // The model as the host describes it.
  std::string model;
  std::vector<HostSpecies> species;      // at most 12
  std::vector<HostParameter> parameters; // at most 30
  int conditions = 0;                    // NParametres
  std::vector<std::string> outputs;      // at most 12
  std::vector<int16_t> nuplets;          // declared replicate counts (1 where not given)
  std::vector<PointRecord> points;
  double weight_exponent = 0;
  double solve_tolerance = 1e-12;
  double damping = 0;
  double relative_tolerance = 1e-6;
  // Counts written into the record in place of the sizes above, when set.
  std::optional<int16_t> nespeces, ndata, nparametres, najustables, nsorties;
  bool write_point_file = true;
  Entries entries;

  HostModel();
  ~HostModel();
  HostModel(const HostModel&) = delete;
  HostModel& operator=(const HostModel&) = delete;

  // Builds the blocks from the description and writes the point file; the first call
  // of CalculInitial does it when it has not been done.
  void Build();
  CallResult CalculInitial();
  CallResult ChangementParametres();
  CallResult CalculFinal();
  CallResult Fin();

  // The blocks, as the host holds them.
  alignas(16) Variant model_slot;
  alignas(16) unsigned char record[QUELLAR_CALL_RECORD_SIZE];
  alignas(16) Variant species_block[36];
  alignas(16) unsigned char parameter_block[QUELLAR_PARAMETER_BLOCK_SIZE];
  std::string file;  // the point file
  std::string dir;   // the temporary directory of this host

  template <class T>
  T Get(size_t offset) const {
    T v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
  }
  template <class T>
  void Set(size_t offset, T v) {
    std::memcpy(record + offset, &v, sizeof v);
  }
  Variant* RecordSlot(size_t offset) { return reinterpret_cast<Variant*>(record + offset); }
  Variant* ParameterSlot(size_t offset) { return reinterpret_cast<Variant*>(parameter_block + offset); }

  // What the host reads after a call (indices from 1).
  int16_t Status() const { return Get<int16_t>(QR_STATUS); }
  int16_t AllSolved() const { return Get<int16_t>(QR_ALL_SOLVED); }
  int16_t Converged() const { return Get<int16_t>(QR_CONVERGED); }
  int16_t FreedomFit() const { return Get<int16_t>(QR_FREEDOM_FIT); }
  int16_t FreedomReplicates() const { return Get<int16_t>(QR_FREEDOM_REPLICATES); }
  double ResidualVariance() const { return Get<double>(QR_RESIDUAL_VARIANCE); }
  double PureErrorVariance() const { return Get<double>(QR_PURE_ERROR_VARIANCE); }
  double Determination() const { return Get<double>(QR_DETERMINATION); }
  std::string ModelText() const { return SlotString(&model_slot); }
  std::string OutputText(int o) const;
  std::string MaximumText(int s) const { return SlotString(&species_block[s - 1]); }
  std::string TotalText(int s) const { return SlotString(&species_block[11 + s]); }
  std::string DerivativeText(int s) const { return SlotString(&species_block[23 + s]); }
  std::string ParameterMaximumText(int p) const;
  std::string EqualText(int p) const;
  double Value(int p) const;
  double SD(int p) const;
  int16_t Adjustable(int p) const;
  std::vector<PointRecord> FilePoints() const { return ReadPoints(file); }

 private:
  bool built_ = false;
  CallResult Result(int code) const;
};

}  // namespace qtest
