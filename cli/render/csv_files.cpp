// points.csv (every point with its observations, mean, computed value and residual per output)
// parameters.csv (the parameter table) and correlation.csv.
#include <fmt/format.h>

#include "read/csv.h"
#include "render/render.h"

namespace qcli {
namespace {

// The column order must match PointRow's field by field; an output "abs" with 2 replicates adds
// "abs mean", "abs obs 1", "abs obs 2", "abs computed", "abs residual".
std::vector<std::string> PointsHeader(const ModelFile& m) {
  std::vector<std::string> head{"line", "use"};
  for (const auto& c : m.conditions) head.push_back(CsvField(c.label));
  for (const auto& s : m.species) head.push_back(CsvField(s.label));
  for (const auto& o : m.outputs) {
    head.push_back(CsvField(o.label + " mean"));
    for (int r = 1; r <= o.replicates; ++r) head.push_back(CsvField(fmt::format("{} obs {}", o.label, r)));
    head.push_back(CsvField(o.label + " computed"));
    head.push_back(CsvField(o.label + " residual"));
  }
  head.push_back("solved");
  return head;
}

// Each output always yields replicates + 3 fields, blank where a point has fewer observations, so
// every row keeps the header's width.
std::vector<std::string> PointRow(const ModelFile& m, const Point& p, const PointStatistics& at) {
  std::vector<std::string> f{std::to_string(p.line), std::string(1, p.use)};
  for (size_t c = 0; c < m.conditions.size(); ++c) f.push_back(fmt::format("{}", p.conditions[c]));
  for (size_t s = 0; s < m.species.size(); ++s) f.push_back(fmt::format("{}", p.data[s]));
  for (size_t o = 0; o < m.outputs.size(); ++o) {
    const OutputStatistics& s = at[o];
    // Mean and residual stay blank at a point without observations of the output, while the
    // computed value is written regardless.
    f.push_back(s.count ? fmt::format("{}", static_cast<double>(s.mean)) : "");
    for (size_t r = 0; r < static_cast<size_t>(m.outputs[o].replicates); ++r)
      f.push_back(r < static_cast<size_t>(s.count) ? fmt::format("{}", p.obs[o][r]) : "");
    f.push_back(fmt::format("{}", p.computed[o]));
    f.push_back(s.count ? fmt::format("{}", s.residual) : "");
  }
  f.push_back(p.solved ? "yes" : "no");
  return f;
}

}  // namespace

// Rows pair fit.points[k] with fit.statistics.points[k], so the statistics need one entry per
// point.
std::string PointsCsv(const FitResult& fit) {
  std::string out = fmt::format("{}\n", fmt::join(PointsHeader(*fit.model), ","));
  for (size_t k = 0; k < fit.points.size(); ++k)
    out += fmt::format("{}\n", fmt::join(PointRow(*fit.model, fit.points[k], fit.statistics.points[k]), ","));
  return out;
}

std::string ParametersCsv(const FitResult& fit) {
  // A field whose flag is unset is left empty; log10_se needs both the log10 value and a standard
  // error.
  auto number = [](bool has, double v) { return has ? fmt::format("{}", v) : std::string(); };
  std::string out =
      "name,index,value,se,ci95_low,ci95_high,module_sd,module_relative_sd,log10_value,log10_se,scale,constant,"
      "status\n";
  for (const ParameterResult& p : fit.parameters)
    out += fmt::format("{},A{},{},{},{},{},{},{},{},{},{},{},{}\n", CsvField(p.label), p.index, p.value,
                       number(p.has_se, p.se), number(p.has_ci, p.ci_low), number(p.has_ci, p.ci_high),
                       number(p.has_sd, p.sd), number(p.has_sd, p.relative_sd), number(p.has_log10, p.log10_value),
                       number(p.has_log10 && p.has_se, p.log10_se), p.log10 ? "log10" : "linear",
                       p.constant ? "yes" : "no", CsvField(p.Flags()));
  return out;
}

// correlation.csv: the correlation matrix of the adjustable parameters, a header row and a
// first column of their labels; only the header without a covariance.
std::string CorrelationCsv(const FitResult& fit) {
  // The correlation is read row-major as n by n: with n = 3, the entry of row 1 and column 2 is at
  // 1*3 + 2 = 5.
  const size_t n = fit.adjusted.size();
  std::vector<std::string> head{"name"};
  for (size_t a : fit.adjusted) head.push_back(CsvField(fit.model->parameters[a].label));
  std::string out = fmt::format("{}\n", fmt::join(head, ","));
  if (fit.correlation.empty()) return out;
  for (size_t i = 0; i < n; ++i) {
    // The row's label reuses header entry i + 1, already escaped by CsvField; entry 0 is "name".
    std::vector<std::string> row{head[i + 1]};
    for (size_t j = 0; j < n; ++j) row.push_back(fmt::format("{}", fit.correlation[i * n + j]));
    out += fmt::format("{}\n", fmt::join(row, ","));
  }
  return out;
}

}  // namespace qcli
