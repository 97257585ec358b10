// The renderings of a fit: the progress line of an iteration, the text report, report.json,
// points.csv, parameters.csv and the plot fit.svg. Each reads the FitResult and computes
// nothing but layout.
#pragma once

#include <string>

#include "results/fit_result.h"

namespace qcli {

std::string ProgressLine(const FitResult& fit, const IterationRecord& it);
std::string TextReport(const FitResult& fit);
std::string JsonReport(const FitResult& fit);
std::string PointsCsv(const FitResult& fit);
std::string ParametersCsv(const FitResult& fit);
std::string FitSvg(const FitResult& fit);

}  // namespace qcli
