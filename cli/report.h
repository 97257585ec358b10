// The results of a fit and their renderings: the text report, report.json, points.csv,
// parameters.csv and the plot fit.svg.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "data.h"
#include "engine.h"
#include "model_file.h"
#include "stats.h"

namespace qhost {

struct ParameterResult {
  std::string label;
  int index = 0;  // A-index
  double value = 0;
  bool has_sd = false;
  double sd = 0, relative_sd = 0, se = 0;
  bool fixed = false, tied = false, at_maximum = false;
  std::string Flags() const;
};

struct IterationRecord {
  int iteration = 0;
  double residual_variance = 0, determination = 0;
  std::vector<double> values;
};

// A computed curve of one output along the plot's x column.
struct Curve {
  size_t output = 0;
  std::vector<std::pair<double, double>> xy;
};

struct FitResult {
  const ModelFile* model = nullptr;
  const DataSet* data = nullptr;
  PreparedTexts texts;
  RecordStatistics record;  // after the last parameter change, with AllSolved of the final calculation
  HostStatistics host;
  std::vector<ParameterResult> parameters;
  std::vector<Point> points;  // from the final point file
  std::vector<IterationRecord> iterations;
  bool converged = false;
  std::string note;  // why the standard deviations are missing, or why iterating stopped
  int adjustable = 0;
  std::vector<Curve> curves;  // smooth computed curves; empty: lines through the points
};

// The x column of the plot: a data column name and its values per point.
struct PlotAxis {
  std::string name;
  std::string description;
  std::vector<double> values;
};

// Chooses the plot's x column: the model file's [plot] x, else the species datum or condition
// that varies most. Species data come from the final points (the module's searched data).
PlotAxis ChoosePlotAxis(const ModelFile& model, const DataSet& data, const std::vector<Point>& points);
// The ordinary points (Y, N) split into series along which the x column runs one way in the
// file's order (a new titration starts where x turns back), each in increasing x.
std::vector<std::vector<size_t>> PlotSeries(const std::vector<double>& x, const std::vector<Point>& points);
// Checks, before any computation, that the model file's [plot] x names a usable column.
void CheckPlotAxis(const ModelFile& model, const DataSet& data);

std::string ProgressLine(const FitResult& fit, const IterationRecord& it);
std::string TextReport(const FitResult& fit);
std::string JsonReport(const FitResult& fit);
std::string PointsCsv(const FitResult& fit);
std::string ParametersCsv(const FitResult& fit);
std::string FitSvg(const FitResult& fit);

// Writes the named files into `directory` (created when missing) all together: they are
// written into a private directory beside them first and renamed into place only when
// every one was written.
void WriteOutputs(const std::string& directory, const std::vector<std::pair<std::string, std::string>>& files);

// JSON helpers.
std::string JsonString(const std::string& s);
std::string JsonNumber(double v);

}  // namespace qhost
