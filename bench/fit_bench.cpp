// A whole fit as a host runs it (Calcul_initial, Changement_parametres until Converged,
// Calcul_final, Fin) on 600-point titrations of the 1:1 model (one NMR shift) and of the
// 1:2 model (three absorbances). The baseline, measured in the same run, is Calcul_initial
// alone (one preparation and one solution of every point): a whole fit is reported as
// its time and its number of parameter changes. The blocks and the point file are those
// of the test host.
#include "host/test_host.h"
#include "numeric/fit.h"
#include "numeric/solver.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using qtest::HostModel;

double Normal(uint64_t& state) {
  auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
  };
  const double u = uniform(), v = uniform();
  return std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
}

// Settings of every benchmark: a tight solve and a convergence test that needs a few steps.
void Settle(HostModel& h, std::vector<double> start) {
  h.species = {{"D1", ""}, {"D2", ""}};
  for (double v : start) h.parameters.push_back({v, -1, "", ""});
  h.solve_tolerance = 1e-13;
  h.relative_tolerance = 1e-14;
}

void OneToOne(HostModel& h) {
  h.model = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)";
  h.outputs = {"A2*F1/D1 + A3*A1*F1*F2/D1"};
  Settle(h, {100, 7.0, 8.1});
  uint64_t seed = 1;
  for (int k = 1; k <= 600; ++k) {
    const double host = 0.004, guest = 0.0002 + 0.06 * k / 600, K = 180;
    const double b = 1 + K * (guest - host);
    const double H = (-b + std::sqrt(b * b + 4 * K * host)) / (2 * K);
    h.points.push_back(qtest::Point('Y', {host, guest}, {{(7.2 * H + 8.45 * (host - H)) / host + 0.002 * Normal(seed)}}));
  }
}

void OneToTwo(HostModel& h) {
  h.model = "F1 + F2 + A1*F1*F2 + A1*A2*F1*F2^2 - D1*Ln(F1) - D2*Ln(F2)";
  h.outputs = {"A3*F1 + A4*A1*F1*F2 + A5*A1*A2*F1*F2^2", "A6*F1 + A7*A1*F1*F2 + A8*A1*A2*F1*F2^2",
               "A9*F1 + A10*A1*F1*F2 + A11*A1*A2*F1*F2^2"};
  Settle(h, {3000, 800, 1000, 4500, 11000, 350, 2200, 7000, 2000, 1000, 300});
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
    std::vector<std::vector<double>> observed;
    for (int o = 0; o < 3; ++o)
      observed.push_back({t[2 + 3 * o] * H + t[3 + 3 * o] * hg + t[4 + 3 * o] * hg2 + 0.001 * Normal(seed)});
    h.points.push_back(qtest::Point('Y', {host, guest}, observed));
  }
}

using Describe = void (*)(HostModel&);

void BM_Initialisation(benchmark::State& state, Describe describe) {
  HostModel h;
  describe(h);
  for (auto _ : state) {
    h.Build();
    qtest::CallResult r = h.CalculInitial();
    if (r.code != 0 || h.Status() != 0) state.SkipWithError(r.failure.c_str());
  }
}

void BM_WholeFit(benchmark::State& state, Describe describe) {
  HostModel h;
  describe(h);
  int iterations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    h.Build();
    state.ResumeTiming();
    qtest::CallResult r = h.CalculInitial();
    if (r.code != 0 || h.Status() != 0) {
      state.SkipWithError(r.failure.c_str());
      break;
    }
    h.Set<int16_t>(QR_ITERATE, -1);
    iterations = 0;
    while (iterations < 100) {
      ++iterations;
      if (h.ChangementParametres().code != 0) break;
      if (h.Status() != 0 || h.Converged() != 0) break;
    }
    h.CalculFinal();
    h.Fin();
  }
  state.counters["iterations"] = iterations;
  state.counters["converged"] = h.Converged() != 0;
}

// One parameter step (sensitivities of every point, normal equations, solution) against
// one solution of every point, on the model that Calcul_initial left in the tables.
void BM_ParameterStep(benchmark::State& state, Describe describe) {
  HostModel h;
  describe(h);
  qtest::CallResult r = h.CalculInitial();
  if (r.code != 0) state.SkipWithError(r.failure.c_str());
  quellar::Matrix N;
  quellar::Vector g, step;
  for (auto _ : state) {
    quellar::ParameterStep(N, g, step);
    benchmark::DoNotOptimize(step);
  }
  if (quellar::Control.Status != 0) state.SkipWithError("the step failed");
}

void BM_SolveAllPoints(benchmark::State& state, Describe describe) {
  HostModel h;
  describe(h);
  qtest::CallResult r = h.CalculInitial();
  if (r.code != 0) state.SkipWithError(r.failure.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(quellar::SolveAllPoints());
}

BENCHMARK_CAPTURE(BM_SolveAllPoints, one_to_one_600, OneToOne)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParameterStep, one_to_one_600, OneToOne)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SolveAllPoints, one_to_two_600, OneToTwo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParameterStep, one_to_two_600, OneToTwo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Initialisation, one_to_one_600, OneToOne)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholeFit, one_to_one_600, OneToOne)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Initialisation, one_to_two_600, OneToTwo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholeFit, one_to_two_600, OneToTwo)->Unit(benchmark::kMillisecond);

}  // namespace
