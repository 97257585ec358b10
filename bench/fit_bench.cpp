// A whole fit as a host runs it (Calcul_initial, Changement_parametres until Converged,
// Calcul_final, Fin) on 600-point titrations of the 1:1 model (one NMR shift) and of the
// 1:2 model (three absorbances). The baseline, measured in the same run, is Calcul_initial
// alone (one preparation and one solution of every point): a whole fit is reported as
// its time and its number of parameter changes.
#include "host/quellar.h"
#include "numeric/fit.h"
#include "numeric/solver.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void SetText(Variant* slot, const std::string& text) {
  VariantClear(slot);
  slot->vt = QUELLAR_VT_BSTR;
  const std::u16string t = U16(text);
  slot->u.bstrVal = SysAllocString(t.c_str());
}

template <class T>
void Put(unsigned char* block, size_t offset, T v) {
  std::memcpy(block + offset, &v, sizeof v);
}
template <class T>
T Get(const unsigned char* block, size_t offset) {
  T v;
  std::memcpy(&v, block + offset, sizeof v);
  return v;
}

struct PointSpec {
  std::vector<double> data;
  std::vector<double> observed;  // one observation per output
};

// The blocks and the point file of one model, as a host keeps them.
struct Host {
  std::string model;
  std::vector<std::string> totals, outputs;
  std::vector<double> start;
  std::vector<PointSpec> points;
  std::string file;

  alignas(16) Variant model_slot;
  alignas(16) unsigned char record[QUELLAR_CALL_RECORD_SIZE];
  alignas(16) Variant species[36];
  alignas(16) unsigned char parameters[QUELLAR_PARAMETER_BLOCK_SIZE];

  Host() {
    VariantInit(&model_slot);
    for (Variant& v : species) VariantInit(&v);
    std::memset(record, 0, sizeof record);
    std::memset(parameters, 0, sizeof parameters);
  }
  ~Host() {
    VariantClear(&model_slot);
    for (Variant& v : species) VariantClear(&v);
    VariantClear(reinterpret_cast<Variant*>(record + QR_FILE_NAME));
    for (size_t o = 0; o < 12; ++o) VariantClear(reinterpret_cast<Variant*>(record + QR_OUTPUT_TEXT + 16 * o));
    std::remove(file.c_str());
  }

  void WriteFile() const {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    for (const PointSpec& p : points) {
      unsigned char r[QUELLAR_POINT_RECORD_SIZE] = {};
      Put<int16_t>(r, QF_USE, 'Y');
      for (size_t s = 0; s < p.data.size(); ++s) Put<double>(r, QF_DATA + 8 * s, p.data[s]);
      for (size_t o = 0; o < p.observed.size(); ++o) {
        Put<int16_t>(r, QF_REPLICATE_COUNT + 2 * o, 1);
        Put<double>(r, QF_REPLICATES + 48 * o, p.observed[o]);
      }
      std::fwrite(r, 1, sizeof r, f);
    }
    std::fclose(f);
  }

  // The blocks as the host fills them before Calcul_initial.
  void Fill() {
    SetText(&model_slot, model);
    SetText(reinterpret_cast<Variant*>(record + QR_FILE_NAME), file);
    Put<int16_t>(record, QR_NESPECES, static_cast<int16_t>(totals.size()));
    Put<int16_t>(record, QR_NDATA, static_cast<int16_t>(points.size()));
    Put<int16_t>(record, QR_NPARAMETRES, 0);
    Put<int16_t>(record, QR_NAJUSTABLES, static_cast<int16_t>(start.size()));
    Put<int16_t>(record, QR_NSORTIES, static_cast<int16_t>(outputs.size()));
    Put<double>(record, QR_WEIGHT_EXPONENT, 0);
    Put<double>(record, QR_SOLVE_TOLERANCE, 1e-13);
    Put<double>(record, QR_DAMPING, 0);
    Put<double>(record, QR_RELATIVE_TOLERANCE, 1e-14);
    Put<int16_t>(record, QR_STATUS, 0);
    for (size_t o = 0; o < outputs.size(); ++o) {
      SetText(reinterpret_cast<Variant*>(record + QR_OUTPUT_TEXT + 16 * o), outputs[o]);
      Put<int16_t>(record, QR_NUPLETS + 2 * o, 1);
    }
    for (size_t s = 0; s < totals.size(); ++s) {
      SetText(&species[s], "");
      SetText(&species[12 + s], totals[s]);
    }
    for (size_t p = 0; p < start.size(); ++p) {
      Put<double>(parameters, QP_VALUE + 8 * p, start[p]);
      Put<int16_t>(parameters, QP_ADJUSTABLE + 2 * p, -1);
    }
  }
};

double Normal(uint64_t& state) {
  auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
  };
  const double u = uniform(), v = uniform();
  return std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
}

void OneToOne(Host& h) {
  h.model = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)";
  h.totals = {"D1", "D2"};
  h.outputs = {"A2*F1/D1 + A3*A1*F1*F2/D1"};
  h.start = {100, 7.0, 8.1};
  uint64_t seed = 1;
  for (int k = 1; k <= 600; ++k) {
    const double host = 0.004, guest = 0.0002 + 0.06 * k / 600, K = 180;
    const double b = 1 + K * (guest - host);
    const double H = (-b + std::sqrt(b * b + 4 * K * host)) / (2 * K);
    h.points.push_back({{host, guest}, {(7.2 * H + 8.45 * (host - H)) / host + 0.002 * Normal(seed)}});
  }
}

void OneToTwo(Host& h) {
  h.model = "F1 + F2 + A1*F1*F2 + A1*A2*F1*F2^2 - D1*Ln(F1) - D2*Ln(F2)";
  h.totals = {"D1", "D2"};
  h.outputs = {"A3*F1 + A4*A1*F1*F2 + A5*A1*A2*F1*F2^2", "A6*F1 + A7*A1*F1*F2 + A8*A1*A2*F1*F2^2",
               "A9*F1 + A10*A1*F1*F2 + A11*A1*A2*F1*F2^2"};
  h.start = {3000, 800, 1000, 4500, 11000, 350, 2200, 7000, 2000, 1000, 300};
  const double t[11] = {4000, 600, 1200, 5200, 9800, 300, 2500, 6200, 2400, 900, 400};
  uint64_t seed = 2;
  for (int k = 1; k <= 600; ++k) {
    const double host = 2e-4, guest = 1e-5 + 8e-3 * k / 600;
    double lo = 0, hi = guest;
    for (int i = 0; i < 200; ++i) {
      const double G = 0.5 * (lo + hi), H = host / (1 + t[0] * G + t[0] * t[1] * G * G);
      (G + H * (t[0] * G + 2 * t[0] * t[1] * G * G) - guest > 0 ? hi : lo) = G;
    }
    const double G = 0.5 * (lo + hi), H = host / (1 + t[0] * G + t[0] * t[1] * G * G);
    const double hg = t[0] * H * G, hg2 = t[0] * t[1] * H * G * G;
    PointSpec p{{host, guest}, {}};
    for (int o = 0; o < 3; ++o)
      p.observed.push_back(t[2 + 3 * o] * H + t[3 + 3 * o] * hg + t[4 + 3 * o] * hg2 + 0.001 * Normal(seed));
    h.points.push_back(p);
  }
}

void Prepare(Host& h, void (*describe)(Host&), const char* name) {
  describe(h);
  h.file = std::string("/tmp/quellar-fit-bench-") + name + "-" + std::to_string(::getpid()) + ".dat";
}

void BM_Initialisation(benchmark::State& state, void (*describe)(Host&), const char* name) {
  Host h;
  Prepare(h, describe, name);
  h.WriteFile();
  for (auto _ : state) {
    h.Fill();
    if (Calcul_initial(&h.model_slot, h.record, h.species, h.parameters) != 0 || Get<int16_t>(h.record, QR_STATUS) != 0)
      state.SkipWithError(Quellar_LastFailure());
  }
}

void BM_WholeFit(benchmark::State& state, void (*describe)(Host&), const char* name) {
  Host h;
  Prepare(h, describe, name);
  int iterations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    h.WriteFile();
    h.Fill();
    state.ResumeTiming();
    if (Calcul_initial(&h.model_slot, h.record, h.species, h.parameters) != 0 || Get<int16_t>(h.record, QR_STATUS) != 0) {
      state.SkipWithError(Quellar_LastFailure());
      break;
    }
    Put<int16_t>(h.record, QR_ITERATE, -1);
    iterations = 0;
    while (iterations < 100) {
      ++iterations;
      if (Changement_parametres(h.record, h.parameters) != 0) break;
      if (Get<int16_t>(h.record, QR_STATUS) != 0 || Get<int16_t>(h.record, QR_CONVERGED) != 0) break;
    }
    Calcul_final(h.record, h.parameters);
    Fin(h.record);
  }
  state.counters["iterations"] = iterations;
  state.counters["converged"] = Get<int16_t>(h.record, QR_CONVERGED) != 0;
}

// One parameter step (sensitivities of every point, normal equations, solution) against
// one solution of every point, on the model that Calcul_initial left in the tables.
void BM_ParameterStep(benchmark::State& state, void (*describe)(Host&), const char* name) {
  Host h;
  Prepare(h, describe, name);
  h.WriteFile();
  h.Fill();
  if (Calcul_initial(&h.model_slot, h.record, h.species, h.parameters) != 0) state.SkipWithError(Quellar_LastFailure());
  quellar::Matrix N;
  quellar::Vector g, step;
  for (auto _ : state) {
    quellar::ParameterStep(N, g, step);
    benchmark::DoNotOptimize(step);
  }
  if (quellar::Control.Status != 0) state.SkipWithError("the step failed");
}

void BM_SolveAllPoints(benchmark::State& state, void (*describe)(Host&), const char* name) {
  Host h;
  Prepare(h, describe, name);
  h.WriteFile();
  h.Fill();
  if (Calcul_initial(&h.model_slot, h.record, h.species, h.parameters) != 0) state.SkipWithError(Quellar_LastFailure());
  for (auto _ : state) benchmark::DoNotOptimize(quellar::SolveAllPoints());
}

BENCHMARK_CAPTURE(BM_SolveAllPoints, one_to_one_600, OneToOne, "11s")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParameterStep, one_to_one_600, OneToOne, "11p")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SolveAllPoints, one_to_two_600, OneToTwo, "12s")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParameterStep, one_to_two_600, OneToTwo, "12p")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Initialisation, one_to_one_600, OneToOne, "11")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholeFit, one_to_one_600, OneToOne, "11")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Initialisation, one_to_two_600, OneToTwo, "12")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholeFit, one_to_two_600, OneToTwo, "12")->Unit(benchmark::kMillisecond);

}  // namespace
