// points.csv (every point with its observations, mean, computed value and residual per output)
// and parameters.csv (the parameter table).
#include <fmt/format.h>

#include "read/csv.h"
#include "render/render.h"

namespace qcli {
namespace {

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

std::vector<std::string> PointRow(const ModelFile& m, const Point& p, const PointStatistics& at) {
  std::vector<std::string> f{std::to_string(p.line), std::string(1, p.use)};
  for (size_t c = 0; c < m.conditions.size(); ++c) f.push_back(fmt::format("{}", p.conditions[c]));
  for (size_t s = 0; s < m.species.size(); ++s) f.push_back(fmt::format("{}", p.data[s]));
  for (size_t o = 0; o < m.outputs.size(); ++o) {
    const OutputStatistics& s = at[o];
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

std::string PointsCsv(const FitResult& fit) {
  std::string out = fmt::format("{}\n", fmt::join(PointsHeader(*fit.model), ","));
  for (size_t k = 0; k < fit.points.size(); ++k)
    out += fmt::format("{}\n", fmt::join(PointRow(*fit.model, fit.points[k], fit.statistics.points[k]), ","));
  return out;
}

std::string ParametersCsv(const FitResult& fit) {
  std::string out = "name,index,value,sd,relative_sd,se,status,log10_value,log10_se\n";
  for (const ParameterResult& p : fit.parameters)
    out += fmt::format("{},A{},{},{},{},{},{},{},{}\n", CsvField(p.label), p.index, p.value,
                       p.has_sd ? fmt::format("{}", p.sd) : "", p.has_sd ? fmt::format("{}", p.relative_sd) : "",
                       p.has_se ? fmt::format("{}", p.se) : "", CsvField(p.Flags()),
                       p.has_log10 ? fmt::format("{}", p.log10_value) : "",
                       p.has_log10 && p.has_se ? fmt::format("{}", p.log10_se) : "");
  return out;
}

}  // namespace qcli
