// The renderings of a fit: the progress line of an iteration, the text report, report.json,
// points.csv, parameters.csv and the plot fit.svg. Each reads the FitResult and computes
// nothing but layout.
#pragma once

#include <string>

#include "results/fit_result.h"

namespace qcli {

std::string ProgressLine(const FitResult& fit, const IterationRecord& it);
// The progress bar of the Monte Carlo draws: `done` of `total` after `seconds`.
std::string MonteCarloBar(int done, int total, double seconds);
std::string TextReport(const FitResult& fit);
std::string JsonReport(const FitResult& fit);
std::string PointsCsv(const FitResult& fit);
std::string ParametersCsv(const FitResult& fit);
std::string CorrelationCsv(const FitResult& fit);
std::string FitSvg(const FitResult& fit);
// --monte-carlo: every draw, and the histograms of the draws.
std::string MonteCarloCsv(const FitResult& fit);
std::string MonteCarloSvg(const FitResult& fit);
// The trust region's speciation: species.csv and speciation.svg.
std::string SpeciesCsv(const FitResult& fit);
std::string SpeciationSvg(const FitResult& fit);

}  // namespace qcli
