// quellar_demo: a small host that drives the shared library end to end on a bundled
// example, a 1:1 binding of a host H (species 1) and a guest G (species 2) followed by the
// chemical shift of the host. It builds the blocks byte by byte, writes the point file,
// calls the entry points in the order of a model's life (the initial calculation, one
// iteration after the other until the fit has converged, the final calculation, the end)
// and prints what comes back. It exits with 1 when a call fails or the fit does not
// converge.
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
      Put<double>(rec, QF_DATA_AT(1), p.host_total);
      Put<double>(rec, QF_DATA_AT(2), p.guest_total);
      Put<int16_t>(rec, QF_REPLICATE_COUNT_AT(1), 1);
      Put<double>(rec, QF_REPLICATE_AT(1, 1), p.shift);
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

  // Model: free host F1, free guest F2, complex A1*F1*F2 with stability constant A1. Its
  // derivative by F1 times F1 is the mass balance of the host, F1 + A1*F1*F2 - D1 = 0, and
  // likewise for the guest.
  SetText(&model_slot, "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)");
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
  SetText(&species[QS_TOTAL_SLOT(1)], "D1");
  SetText(&species[QS_TOTAL_SLOT(2)], "D2");
  const double start[3] = {500.0, 7.2, 8.1};
  for (int p = 0; p < 3; ++p) {
    Put<double>(parameters, QP_VALUE_AT(p + 1), start[p]);
    Put<int16_t>(parameters, QP_ADJUSTABLE_AT(p + 1), -1);
  }

  auto print_parameters = [&](bool with_sd) {
    for (int p = 1; p <= 3; ++p) {
      std::printf("  A%d              %.10g", p, Take<double>(parameters, QP_VALUE_AT(p)));
      if (with_sd) std::printf(" +- %.3g", Take<double>(parameters, QP_SD_AT(p)));
      std::printf("\n");
    }
  };

  bool ok = Check("Calcul_initial", Calcul_initial(&model_slot, record, species, parameters));
  bool converged = false;
  if (ok) {
    std::printf("Calcul_initial: Status %d\n", Take<int16_t>(record, QR_STATUS));
    std::printf("  model text      %s\n", GetText(&model_slot).c_str());
    std::printf("  output 1        %s\n", GetText(record_slot(QR_OUTPUT_TEXT)).c_str());
    for (int s = 1; s <= 2; ++s)
      std::printf("  species %d       total %s, derivative %s\n", s, GetText(&species[QS_TOTAL_SLOT(s)]).c_str(),
                  GetText(&species[QS_DERIVATIVE_SLOT(s)]).c_str());
    print_parameters(false);
    std::printf("  all solved %d, residual variance %.6g\n", Take<int16_t>(record, QR_ALL_SOLVED),
                Take<double>(record, QR_RESIDUAL_VARIANCE));

    // One damped Gauss-Newton iteration per call, until the module says it has converged.
    Put<int16_t>(record, QR_ITERATE, -1);
    for (int iteration = 1; ok && !converged && iteration <= 50; ++iteration) {
      ok = Check("Changement_parametres", Changement_parametres(record, parameters));
      if (ok && Take<int16_t>(record, QR_STATUS) != 0) {
        std::fprintf(stderr, "Changement_parametres: Status %d\n", Take<int16_t>(record, QR_STATUS));
        ok = false;
      }
      converged = ok && Take<int16_t>(record, QR_CONVERGED) != 0;
      std::printf("Changement_parametres %d: A1 %.6g, residual variance %.6g%s\n", iteration,
                  Take<double>(parameters, QP_VALUE_AT(1)), Take<double>(record, QR_RESIDUAL_VARIANCE),
                  converged ? ", converged" : "");
    }
  }
  if (ok) ok = Check("Calcul_final", Calcul_final(record, parameters));
  if (ok) {
    std::printf("Calcul_final: Status %d, determination %.6g\n", Take<int16_t>(record, QR_STATUS),
                Take<double>(record, QR_DETERMINATION));
    print_parameters(converged);

    FILE* f = std::fopen(file.c_str(), "rb");
    if (f != nullptr) {
      unsigned char rec[QUELLAR_POINT_RECORD_SIZE];
      int k = 0;
      std::printf("  point  D1         D2         observed   computed\n");
      while (std::fread(rec, 1, sizeof rec, f) == sizeof rec)
        std::printf("  %5d  %-9.3g  %-9.3g  %-9.4f  %.4f\n", ++k, Take<double>(rec, QF_DATA_AT(1)),
                    Take<double>(rec, QF_DATA_AT(2)), Take<double>(rec, QF_REPLICATE_AT(1, 1)),
                    Take<double>(rec, QF_COMPUTED_AT(1)));
      std::fclose(f);
    }
    ok = Check("Fin", Fin(record));
  }
  if (ok && !converged) {
    std::fprintf(stderr, "the fit did not converge\n");
    ok = false;
  }

  VariantClear(&model_slot);
  VariantClear(record_slot(QR_FILE_NAME));
  VariantClear(record_slot(QR_OUTPUT_TEXT));
  for (Variant& v : species) VariantClear(&v);
  for (int p = 1; p <= 3; ++p) {
    VariantClear(parameter_slot(QP_MAXIMUM_TEXT_AT(p)));
    VariantClear(parameter_slot(QP_EQUAL_TEXT_AT(p)));
  }
  std::remove(file.c_str());
  rmdir(dir);
  return ok ? 0 : 1;
}
