// quellar_demo: a small host that drives the shared library end to end on a bundled
// example, a 1:1 binding of a host H (species 1) and a guest G (species 2) followed by the
// chemical shift of the host. It builds the blocks byte by byte, writes the point file,
// calls the entry points in the order of a model's life and prints what comes back.
#include "quellar.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct Observation {
  double host_total;   // D1
  double guest_total;  // D2
  double shift;        // observed chemical shift
};

// Titration of 1 mM host by guest; the shifts follow K = 1000 /M, shift 7.2 -> 8.0.
const Observation kPoints[] = {
    {1e-3, 0.0, 7.2000}, {1e-3, 2e-4, 7.2762}, {1e-3, 5e-4, 7.3751}, {1e-3, 1e-3, 7.5059},
    {1e-3, 2e-3, 7.6683}, {1e-3, 5e-3, 7.8461}, {1e-3, 1e-2, 7.9206},
};

std::u16string U16(const char* s) {
  std::u16string t;
  while (*s) t.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s++)));
  return t;
}

void SetText(Variant* slot, const char* text) {
  VariantClear(slot);
  std::u16string t = U16(text);
  Variant v;
  VariantInit(&v);
  v.vt = QUELLAR_VT_BSTR;
  v.u.bstrVal = SysAllocStringLen(t.data(), static_cast<uint32_t>(t.size()));
  std::memcpy(slot, &v, sizeof v);
}

std::string GetText(const Variant* slot) {
  Variant v;
  std::memcpy(&v, slot, sizeof v);
  if (v.vt != QUELLAR_VT_BSTR || v.u.bstrVal == nullptr) return "";
  std::string s;
  for (uint32_t i = 0; i < SysStringLen(v.u.bstrVal); ++i) s.push_back(static_cast<char>(v.u.bstrVal[i]));
  return s;
}

template <class T>
void Put(unsigned char* block, size_t offset, T v) {
  std::memcpy(block + offset, &v, sizeof v);
}
template <class T>
T Take(const unsigned char* block, size_t offset) {
  T v;
  std::memcpy(&v, block + offset, sizeof v);
  return v;
}

bool Check(const char* call, int code) {
  if (code == 0) return true;
  std::fprintf(stderr, "%s failed (code %d): %s\n", call, code, Quellar_LastFailure());
  return false;
}

}  // namespace

int main() {
  char dir[] = "/tmp/quellar-demo-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  std::string file = std::string(dir) + "/points.dat";

  // The point file: one 844-byte record per point.
  const int ndata = static_cast<int>(sizeof kPoints / sizeof kPoints[0]);
  {
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) return 1;
    for (const Observation& p : kPoints) {
      unsigned char rec[QUELLAR_POINT_RECORD_SIZE] = {};
      Put<int16_t>(rec, QF_USE, 'Y');
      Put<double>(rec, QF_DATA, p.host_total);
      Put<double>(rec, QF_DATA + 8, p.guest_total);
      Put<int16_t>(rec, QF_REPLICATE_COUNT, 1);
      Put<double>(rec, QF_REPLICATES, p.shift);
      std::fwrite(rec, 1, sizeof rec, f);
    }
    std::fclose(f);
  }

  // The blocks.
  Variant model_slot;
  alignas(16) unsigned char record[QUELLAR_CALL_RECORD_SIZE] = {};
  Variant species[36];
  alignas(16) unsigned char parameters[QUELLAR_PARAMETER_BLOCK_SIZE] = {};
  VariantInit(&model_slot);
  for (Variant& v : species) VariantInit(&v);
  auto record_slot = [&](size_t offset) { return reinterpret_cast<Variant*>(record + offset); };
  auto parameter_slot = [&](size_t offset) { return reinterpret_cast<Variant*>(parameters + offset); };

  // Model: free host F1, free guest F2, complex A1*F1*F2 with stability constant A1.
  SetText(&model_slot, "F1+F2+A1*F1*F2");
  SetText(record_slot(QR_FILE_NAME), file.c_str());
  Put<int16_t>(record, QR_NESPECES, 2);
  Put<int16_t>(record, QR_NDATA, static_cast<int16_t>(ndata));
  Put<int16_t>(record, QR_NPARAMETRES, 0);
  Put<int16_t>(record, QR_NAJUSTABLES, 3);
  Put<int16_t>(record, QR_NSORTIES, 1);
  Put<double>(record, QR_WEIGHT_EXPONENT, 0.0);
  Put<double>(record, QR_SOLVE_TOLERANCE, 1e-12);
  Put<double>(record, QR_DAMPING, 0.0);
  Put<double>(record, QR_RELATIVE_TOLERANCE, 1e-8);
  Put<int16_t>(record, QR_NUPLETS, 1);
  SetText(record_slot(QR_OUTPUT_TEXT), "A2*F1/D1 + A3*A1*F1*F2/D1");
  SetText(&species[12], "D1");  // Total of species 1
  SetText(&species[13], "D2");  // Total of species 2
  const double start[3] = {500.0, 7.2, 8.1};
  for (int p = 0; p < 3; ++p) {
    Put<double>(parameters, QP_VALUE + 8 * static_cast<size_t>(p), start[p]);
    Put<int16_t>(parameters, QP_ADJUSTABLE + 2 * static_cast<size_t>(p), -1);
  }

  bool ok = Check("Calcul_initial", Calcul_initial(&model_slot, record, species, parameters));
  if (ok) {
    std::printf("Calcul_initial: Status %d\n", Take<int16_t>(record, QR_STATUS));
    std::printf("  model text      %s\n", GetText(&model_slot).c_str());
    std::printf("  output 1        %s\n", GetText(record_slot(QR_OUTPUT_TEXT)).c_str());
    for (int s = 1; s <= 2; ++s)
      std::printf("  species %d       total %s, derivative %s\n", s, GetText(&species[11 + s]).c_str(),
                  GetText(&species[23 + s]).c_str());
    for (int p = 1; p <= 3; ++p)
      std::printf("  A%d              %.10g (adjustable %d)\n", p,
                  Take<double>(parameters, QP_VALUE + 8 * static_cast<size_t>(p - 1)),
                  Take<int16_t>(parameters, QP_ADJUSTABLE + 2 * static_cast<size_t>(p - 1)));
    std::printf("  all solved %d, residual variance %.6g, determination %.6g\n", Take<int16_t>(record, QR_ALL_SOLVED),
                Take<double>(record, QR_RESIDUAL_VARIANCE), Take<double>(record, QR_DETERMINATION));

    FILE* f = std::fopen(file.c_str(), "rb");
    if (f != nullptr) {
      unsigned char rec[QUELLAR_POINT_RECORD_SIZE];
      int k = 0;
      std::printf("  point  D1         D2         observed   computed\n");
      while (std::fread(rec, 1, sizeof rec, f) == sizeof rec)
        std::printf("  %5d  %-9.3g  %-9.3g  %-9.4f  %.6f\n", ++k, Take<double>(rec, QF_DATA),
                    Take<double>(rec, QF_DATA + 8), Take<double>(rec, QF_REPLICATES), Take<double>(rec, QF_COMPUTED));
      std::fclose(f);
    }
    ok = Check("Fin", Fin(record));
  }

  VariantClear(&model_slot);
  VariantClear(record_slot(QR_FILE_NAME));
  VariantClear(record_slot(QR_OUTPUT_TEXT));
  for (Variant& v : species) VariantClear(&v);
  for (size_t p = 0; p < 3; ++p) {
    VariantClear(parameter_slot(QP_MAXIMUM_TEXT + 16 * p));
    VariantClear(parameter_slot(QP_EQUAL_TEXT + 16 * p));
  }
  std::remove(file.c_str());
  rmdir(dir);
  return ok ? 0 : 1;
}
