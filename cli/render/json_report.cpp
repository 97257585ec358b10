// report.json: the model as prepared, the parameters, the statistics, the warnings, the
// iterations and every point with its observations, mean, computed value and residual.
#include <fmt/format.h>

#include <cmath>

#include "render/render.h"

namespace qcli {
namespace {

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: without it, bytes of 0x80 and above would be
        // negative and fall into this branch.
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{:04x}", static_cast<int>(c));
        else
          out += c;
    }
  }
  return out + "\"";
}

// A finite number in the shortest form that reads back the same; null otherwise.
std::string JsonNumber(double v) {
  // JSON has no literal for NaN or infinity, so writing them as numbers would make the whole
  // report unreadable to a JSON parser.
  if (!std::isfinite(v)) return "null";
  return fmt::format("{}", v);
}

// The model file's species, conditions and outputs with their prepared formulas.
std::string Model(const FitResult& fit) {
  // Species, conditions and outputs are numbered from 1 in the report. Each prepared text is taken
  // at the same position as its model entry, so the vectors in PreparedTexts must be as long as
  // the model's lists.
  const ModelFile& m = *fit.model;
  const PreparedTexts& t = fit.texts;
  std::string j = fmt::format("  \"title\": {},\n  \"engine\": {},\n  \"model_file\": {},\n  \"data_file\": {},\n",
                              JsonString(m.title), JsonString(std::string(EngineName(fit.engine))),
                              JsonString(m.path), JsonString(fit.data->path));
  j += fmt::format("  \"model\": {},\n", JsonString(t.model));
  j += "  \"species\": [";
  // Every entry but the first is preceded by a comma, so no trailing comma appears; an empty list
  // comes out as an opening bracket, a newline and the closing bracket.
  for (size_t i = 0; i < m.species.size(); ++i)
    j += fmt::format("{}\n    {{\"index\": {}, \"label\": {}, \"total\": {}, \"maximum\": {}, \"derivative\": {}}}",
                     i ? "," : "", i + 1, JsonString(m.species[i].label), JsonString(t.species_total[i]),
                     JsonString(t.species_maximum[i]), JsonString(t.species_derivative[i]));
  j += "\n  ],\n  \"conditions\": [";
  for (size_t i = 0; i < m.conditions.size(); ++i)
    j += fmt::format("{}\n    {{\"index\": {}, \"label\": {}, \"column\": {}}}", i ? "," : "", i + 1,
                     JsonString(m.conditions[i].label), JsonString(m.conditions[i].column));
  j += "\n  ],\n  \"outputs\": [";
  for (size_t i = 0; i < m.outputs.size(); ++i)
    j += fmt::format("{}\n    {{\"index\": {}, \"label\": {}, \"formula\": {}}}", i ? "," : "", i + 1,
                     JsonString(m.outputs[i].label), JsonString(t.outputs[i]));
  return j + "\n  ],\n";
}

std::string Parameters(const FitResult& fit) {
  const PreparedTexts& t = fit.texts;
  std::string j = "  \"parameters\": [";
  // Entry i of fit.parameters is matched with parameter i of the model file and of the prepared
  // texts, so all three lists must be in the model's order; p.index is written as it stands.
  for (size_t i = 0; i < fit.parameters.size(); ++i) {
    const ParameterResult& p = fit.parameters[i];
    // Each optional statistic is null when its has_ flag is clear, and log10_se needs both the
    // log10 value and the standard error. The flags print as true or false, and the bounds and the
    // tie are written as text, not numbers.
    j += fmt::format(
        "{}\n    {{\"index\": {}, \"label\": {}, \"value\": {}, \"sd\": {}, \"relative_sd\": {}, \"se\": {}, "
        "\"scale\": {}, \"log10_value\": {}, \"log10_se\": {}, "
        "\"fixed\": {}, \"tied\": {}, \"at_minimum\": {}, \"at_maximum\": {}, \"minimum\": {}, \"maximum\": {}, "
        "\"equal_to\": {}}}",
        i ? "," : "", p.index, JsonString(p.label), JsonNumber(p.value), p.has_sd ? JsonNumber(p.sd) : "null",
        p.has_sd ? JsonNumber(p.relative_sd) : "null", p.has_se ? JsonNumber(p.se) : "null",
        JsonString(p.log10 ? "log10" : "linear"), p.has_log10 ? JsonNumber(p.log10_value) : "null",
        p.has_log10 && p.has_se ? JsonNumber(p.log10_se) : "null", p.fixed, p.tied, p.at_minimum, p.at_maximum,
        JsonString(fit.model->parameters[i].minimum), JsonString(t.parameter_maximum[i]),
        JsonString(t.parameter_equal_to[i]));
  }
  return j + "\n  ],\n";
}

// The correlations of the adjustable parameters (trust region), by their labels; null without.
std::string Correlation(const FitResult& fit) {
  // The matrix is n by n over the adjusted parameters, stored row by row: with three adjusted
  // parameters, entry (1, 2) sits at index 1 * 3 + 2 = 5. fit.adjusted holds indexes into the
  // model's parameters, which give the labels.
  if (fit.correlation.empty()) return "  \"correlation\": null,\n";
  const size_t n = fit.adjusted.size();
  std::vector<std::string> labels, rows;
  for (size_t a : fit.adjusted) labels.push_back(JsonString(fit.model->parameters[a].label));
  for (size_t i = 0; i < n; ++i) {
    std::vector<std::string> row;
    for (size_t j = 0; j < n; ++j) row.push_back(JsonNumber(fit.correlation[i * n + j]));
    rows.push_back(fmt::format("[{}]", fmt::join(row, ", ")));
  }
  return fmt::format("  \"correlation\": {{\"parameters\": [{}], \"matrix\": [\n    {}\n  ]}},\n", fmt::join(labels, ", "),
                     fmt::join(rows, ",\n    "));
}

std::string Statistics(const FitResult& fit) {
  const FitStatistics& h = fit.statistics;
  const RecordStatistics& s = fit.record;
  // What only the module's engine computes: null for the trust region.
  const bool module = fit.engine == Engine::kModule;
  auto module_number = [&](double v) { return module ? JsonNumber(v) : std::string("null"); };
  auto module_count = [&](int v) { return module ? std::to_string(v) : std::string("null"); };
  std::string j = fmt::format(
      "  \"statistics\": {{\"residual_variance\": {}, \"pure_error_variance\": {}, \"determination\": {}, "
      "\"freedom_fit\": {}, \"freedom_replicates\": {}, \"all_solved\": {}, \"converged\": {}, \"iterations\": {}, "
      "\"observations\": {}, \"observed_pairs\": {}, \"adjustable\": {}, \"variance_factor\": {}, \"s2\": {}, "
      "\"weighted_sum_of_squares\": {}",
      JsonNumber(s.residual_variance), module_number(s.pure_error_variance), JsonNumber(s.determination),
      module_count(s.freedom_fit), module_count(s.freedom_replicates), s.all_solved, fit.converged,
      fit.IterationCount(), h.observations, h.observed_pairs, fit.adjustable, module_number(h.variance_factor),
      JsonNumber(h.s2), JsonNumber(static_cast<double>(h.weighted_ss)));
  // The lack-of-fit test is written as an object only when the statistics carry one; otherwise the
  // key is still present with null.
  if (h.lack_of_fit)
    j += fmt::format(", \"lack_of_fit\": {{\"f\": {}, \"df_lack_of_fit\": {}, \"df_pure_error\": {}, \"probability\": {}}}",
                     JsonNumber(h.f_ratio), h.lack_of_fit_df, h.pure_error_df, JsonNumber(h.f_probability));
  else
    j += ", \"lack_of_fit\": null";
  // Unsolved points are listed by their line in the data file, not by their position among the
  // points.
  std::vector<std::string> unsolved;
  for (const Point& p : fit.points)
    if (!p.solved) unsolved.push_back(std::to_string(p.line));
  // Only the trust region adds these keys. Its degrees of freedom are observations minus
  // adjustable parameters, so 40 observations and 3 adjustable parameters give 37.
  if (fit.engine == Engine::kTrustRegion)
    j += fmt::format(", \"degrees_of_freedom\": {}, \"accepted_steps\": {}, \"refused_steps\": {}, \"stop\": {}",
                     h.observations - fit.adjustable, fit.accepted_steps, fit.refused_steps, JsonString(fit.stop));
  // The note closes the statistics object, and the trailing comma is needed because further
  // sections follow.
  return j + fmt::format(", \"unsolved_lines\": [{}], \"note\": {}}},\n", fmt::join(unsolved, ", "), JsonString(fit.note));
}

// Each warning with its kind, the species it concerns (null for the plot's) and every line.
std::string Warnings(const FitResult& fit) {
  std::string j = "  \"warnings\": [";
  for (size_t i = 0; i < fit.warnings.size(); ++i) {
    const FitWarning& w = fit.warnings[i];
    j += fmt::format("{}\n    {{\"kind\": {}, \"species\": {}, \"lines\": [{}], \"text\": {}}}", i ? "," : "",
                     JsonString(w.kind), w.species.empty() ? "null" : JsonString(w.species), fmt::join(w.lines, ", "),
                     JsonString(w.text));
  }
  // An empty list closes on the same line as its opening bracket; otherwise the closing bracket
  // goes on its own line after the last entry.
  return j + (fit.warnings.empty() ? "],\n" : "\n  ],\n");
}

std::string Iterations(const FitResult& fit) {
  std::string j = "  \"iterations\": [";
  for (size_t i = 0; i < fit.iterations.size(); ++i) {
    const IterationRecord& it = fit.iterations[i];
    std::vector<std::string> values;
    for (double v : it.values) values.push_back(JsonNumber(v));
    // The module engine records each iteration's residual variance and determination, while the
    // other engine records the weighted sum of squares and whether the step was accepted; the
    // parameter values follow in both.
    if (fit.engine == Engine::kModule)
      j += fmt::format(
          "{}\n    {{\"iteration\": {}, \"residual_variance\": {}, \"determination\": {}, \"values\": [{}]}}",
          i ? "," : "", it.iteration, JsonNumber(it.residual_variance), JsonNumber(it.determination),
          fmt::join(values, ", "));
    else
      j += fmt::format(
          "{}\n    {{\"iteration\": {}, \"weighted_sum_of_squares\": {}, \"step_accepted\": {}, \"values\": [{}]}}",
          i ? "," : "", it.iteration, JsonNumber(it.weighted_ss), it.step_accepted, fmt::join(values, ", "));
  }
  return j + "\n  ],\n";
}

// One output at one point: its observations, their mean, the computed value and the residual.
std::string PointOutput(const Point& p, const OutputStatistics& s, size_t o) {
  std::vector<std::string> obs;
  // Only the first s.count observations of output o are written, so p.obs[o] must hold at least
  // that many. With a count of 0 the list is empty and the mean and residual are null, while the
  // computed value is still written.
  for (size_t r = 0; r < static_cast<size_t>(s.count); ++r) obs.push_back(JsonNumber(p.obs[o][r]));
  return fmt::format("{{\"observed\": [{}], \"mean\": {}, \"computed\": {}, \"residual\": {}}}", fmt::join(obs, ", "),
                     s.count ? JsonNumber(static_cast<double>(s.mean)) : "null", JsonNumber(p.computed[o]),
                     s.count ? JsonNumber(s.residual) : "null");
}

std::string Points(const FitResult& fit) {
  const ModelFile& m = *fit.model;
  std::string j = "  \"points\": [";
  for (size_t k = 0; k < fit.points.size(); ++k) {
    const Point& p = fit.points[k];
    std::vector<std::string> cond, data, outs;
    for (size_t c = 0; c < m.conditions.size(); ++c) cond.push_back(JsonNumber(p.conditions[c]));
    for (size_t sp = 0; sp < m.species.size(); ++sp) data.push_back(JsonNumber(p.data[sp]));
    // fit.statistics.points runs parallel to fit.points, indexed by point and then by output.
    for (size_t o = 0; o < m.outputs.size(); ++o) outs.push_back(PointOutput(p, fit.statistics.points[k][o], o));
    // The use flag is a single character, written as a one-character string.
    j += fmt::format(
        "{}\n    {{\"line\": {}, \"use\": {}, \"solved\": {}, \"conditions\": [{}], \"data\": [{}], \"outputs\": [{}]}}",
        k ? "," : "", p.line, JsonString(std::string(1, p.use)), p.solved, fmt::join(cond, ", "),
        fmt::join(data, ", "), fmt::join(outs, ", "));
  }
  // No comma follows, because the points are the report's last member.
  return j + "\n  ]\n";
}

}  // namespace

std::string JsonReport(const FitResult& fit) {
  // Every section but Points ends with a comma, so Points must stay last for the document to be
  // valid JSON.
  return "{\n" + Model(fit) + Parameters(fit) + Correlation(fit) + Statistics(fit) + Warnings(fit) + Iterations(fit) + Points(fit) + "}\n";
}

}  // namespace qcli
