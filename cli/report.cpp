/*
 * Turns a finished fit into its outputs: a plain-text report, a hand-built JSON document, a
 * per-point CSV, a per-parameter CSV and one progress line per iteration. For the plot it checks
 * the model's chosen x column before any computation, picks the x values from the final points,
 * and splits the points into series along x. All renderers read the same FitResult and index its
 * prepared texts by species, condition, output and parameter, so those vectors must be as long as
 * the model's lists. WriteOutputs stages every rendered file in a private directory inside the
 * target and renames them into place only after all of them were written.
 */
#include "report.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "common.h"

namespace qhost {
namespace {

namespace fs = std::filesystem;

// NaN prints as "nan"; anything else gets six significant digits, e.g. 0.000123456789 prints as
// "0.000123457" and 1234567 as "1.23457e+06".
std::string Num(double v) {
  if (std::isnan(v)) return "nan";
  return fmt::format("{:.6g}", v);
}

// Sums the first count[o] replicate observations in long double and divides by the count, e.g. 1,
// 2, 4 gives 7/3. With no observations it returns 0, so callers test count[o] before they show the
// mean.
long double MeanOf(const Point& p, size_t o) {
  if (p.count[o] == 0) return 0;
  long double s = 0;
  for (size_t r = 0; r < static_cast<size_t>(p.count[o]); ++r) s += p.obs[o][r];
  return s / p.count[o];
}

// The one-letter use code as a string, e.g. 'Y' gives "Y".
std::string UseText(char use) { return std::string(1, use); }

// Relative spread of a column: (max - min) / max(|max|, |min|).
double Spread(const std::vector<double>& v) {
  // Example: 2, 4 and 10 give (10 - 2) / 10 = 0.8. An empty column, or one that is all zero, gives
  // 0 because the scale is 0.
  if (v.empty()) return 0;
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  double scale = std::max(std::fabs(*lo), std::fabs(*hi));
  return scale > 0 ? (*hi - *lo) / scale : 0;
}

}  // namespace

// Joins the flags that are set with ", ", e.g. tied plus at maximum gives "tied, at maximum". A
// parameter with no flag set is reported as "adjusted".
std::string ParameterResult::Flags() const {
  std::string f;
  auto add = [&](const char* s) { f += (f.empty() ? "" : ", ") + std::string(s); };
  if (fixed) add("fixed");
  if (tied) add("tied");
  if (at_maximum) add("at maximum");
  if (f.empty()) f = "adjusted";
  return f;
}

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
        // The cast to unsigned char keeps high bytes, which are negative as plain char, out of the
        // control-character branch.
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{:04x}", static_cast<int>(c));
        else
          out += c;
    }
  }
  return out + "\"";
}

// JSON has no NaN or infinity, so both become null. Finite values use fmt's shortest round-trip
// form.
std::string JsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  return fmt::format("{}", v);
}

// When [plot] x is empty there is nothing to check, and ChoosePlotAxis then picks the axis on its
// own.
void CheckPlotAxis(const ModelFile& model, const DataSet& data) {
  if (model.plot_x.empty()) return;
  int i = ColumnIndex(data.header, model.plot_x);
  // The message lists every header column so the user can see the names that are accepted.
  if (i < 0)
    Fail(fmt::format("{}: [plot] x = '{}': no such column in {} (columns: {})", model.path, model.plot_x, data.path,
                     fmt::join(data.header, ", ")));
  for (size_t s = 0; s < model.species.size(); ++s)
    if (data.species_index[s] == i) return;  // searched data are filled in by the module
  // Every data row must hold a whole number in this column. std::from_chars rejects an empty cell,
  // trailing text such as "1.5x", a leading space and a leading '+'.
  for (const CsvRow& row : data.rows) {
    const std::string& cell = row.fields[static_cast<size_t>(i)];
    double v;
    auto [ptr, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), v);
    if (ec != std::errc() || ptr != cell.data() + cell.size())
      Fail(fmt::format("{}:{}: column '{}' (the plot's x) holds '{}', not a number", data.path, row.line,
                       model.plot_x, cell));
  }
}

PlotAxis ChoosePlotAxis(const ModelFile& model, const DataSet& data, const std::vector<Point>& points) {
  PlotAxis axis;
  // Both lambdas overwrite name, description and values completely, so calling them again in the
  // search below leaves only the last winner.
  auto species_axis = [&](size_t s) {
    axis.name = model.species[s].column;
    axis.description = fmt::format("D{}, datum of species '{}'", s + 1, model.species[s].label);
    axis.values.clear();
    for (const Point& p : points) axis.values.push_back(p.data[s]);
  };
  auto condition_axis = [&](size_t n) {
    axis.name = model.conditions[n].column;
    axis.description = fmt::format("P{}, condition '{}'", n + 1, model.conditions[n].label);
    axis.values.clear();
    for (const Point& p : points) axis.values.push_back(p.conditions[n]);
  };
  if (!model.plot_x.empty()) {
    int i = ColumnIndex(data.header, model.plot_x);
    for (size_t s = 0; s < model.species.size(); ++s)
      if (data.species_index[s] == i) return species_axis(s), axis;
    for (size_t n = 0; n < model.conditions.size(); ++n)
      if (data.condition_index[n] == i) return condition_axis(n), axis;
    // A named column that is neither a species nor a condition is read straight from the data
    // rows, one value per row, with no description. Cells that fail to parse stay 0, and
    // CheckPlotAxis is what rejects such cells beforehand.
    axis.name = model.plot_x;
    for (const CsvRow& row : data.rows) {
      const std::string& cell = row.fields[static_cast<size_t>(i)];
      double v = 0;
      std::from_chars(cell.data(), cell.data() + cell.size(), v);
      axis.values.push_back(v);
    }
    return axis;
  }
  // Starting below zero lets any candidate win, even a constant one with spread 0. The strict >
  // keeps the earlier candidate on a tie, and species are tried before conditions.
  double best = -1;
  for (size_t s = 0; s < model.species.size(); ++s) {
    // A species with no data column is not a candidate.
    if (data.species_index[s] < 0) continue;
    std::vector<double> v;
    for (const Point& p : points) v.push_back(p.data[s]);
    if (double sp = Spread(v); sp > best) best = sp, species_axis(s);
  }
  for (size_t n = 0; n < model.conditions.size(); ++n) {
    std::vector<double> v;
    for (const Point& p : points) v.push_back(p.conditions[n]);
    if (double sp = Spread(v); sp > best) best = sp, condition_axis(n);
  }
  // Reached only when there was no candidate, i.e. no species with a data column and no condition;
  // x then counts the points 1..N.
  if (best < 0) {
    axis.name = "point";
    axis.description = "point number";
    for (size_t k = 0; k < points.size(); ++k) axis.values.push_back(static_cast<double>(k + 1));
  }
  return axis;
}

std::vector<std::vector<size_t>> PlotSeries(const std::vector<double>& x, const std::vector<Point>& points) {
  std::vector<std::vector<size_t>> series;
  std::vector<size_t> current;
  int direction = 0;
  for (size_t k = 0; k < points.size(); ++k) {
    // Points with any other use code, such as those searching a datum, belong to no series.
    if (points[k].use != 'Y' && points[k].use != 'N') continue;
    if (!current.empty()) {
      // The step is measured from the last point kept in the current series, not from the point
      // just before in the file.
      double step = x[k] - x[current.back()];
      int d = step > 0 ? 1 : step < 0 ? -1 : 0;
      // Only a step against an established direction starts a new series. Zero steps never split a
      // series or set its direction. Example: x = 1, 2, 3, 2, 1 gives series of points 0–2 and
      // 3–4.
      if (direction != 0 && d != 0 && d != direction) {
        series.push_back(current);
        current.clear();
        direction = 0;
      } else if (d != 0) {
        direction = d;
      }
    }
    current.push_back(k);
  }
  if (!current.empty()) series.push_back(current);
  // Points in no particular order: one series sorted by x.
  if (series.size() > 1 && series.size() * 3 > points.size()) {
    std::vector<size_t> all;
    for (auto& s : series) all.insert(all.end(), s.begin(), s.end());
    series = {all};
  }
  // The sort is stable, so points with equal x keep their file order. x is indexed by point
  // number, so it needs one entry per point.
  for (auto& s : series) std::stable_sort(s.begin(), s.end(), [&](size_t a, size_t b) { return x[a] < x[b]; });
  return series;
}

std::string ProgressLine(const FitResult& fit, const IterationRecord& it) {
  std::string line = fmt::format("iteration {:3d}  residual variance {:<12}  determination {:<10}", it.iteration,
                                 Num(it.residual_variance), fmt::format("{:.6f}", it.determination));
  // Labels are taken by position in it.values, so the values must follow the model's parameter
  // order and be no more than the parameters listed.
  for (size_t p = 0; p < it.values.size(); ++p) line += fmt::format("  {}={}", fit.model->parameters[p].label, Num(it.values[p]));
  return line;
}

std::string TextReport(const FitResult& fit) {
  const ModelFile& m = *fit.model;
  const PreparedTexts& t = fit.texts;
  std::string r;
  auto out = [&](const std::string& s) { r += s + "\n"; };
  out(m.title.empty() ? "Quellar fit" : fmt::format("Quellar fit: {}", m.title));
  int y = 0, n = 0, datum = 0;
  // Any use code other than Y or N is counted as searching a datum.
  for (const Point& p : fit.points) (p.use == 'Y' ? y : p.use == 'N' ? n : datum)++;
  out(fmt::format("model file {}, data file {}: {} points ({} fitted, {} excluded, {} searching a datum)", m.path,
                  fit.data->path, fit.points.size(), y, n, datum));
  out("");
  out("Model text (as prepared by the module)");
  out("  " + t.model);
  if (!m.species.empty()) {
    out("Species (derivative of the model text by the free variable)");
    for (size_t s = 0; s < m.species.size(); ++s) {
      out(fmt::format("  F{:<2} {:<14} total {}{}", s + 1, m.species[s].label, t.species_total[s],
                      t.species_maximum[s].empty() ? "" : "   maximum " + t.species_maximum[s]));
      out(fmt::format("      d/dF{} = {}", s + 1, t.species_derivative[s]));
    }
  }
  if (!m.conditions.empty()) {
    out("Conditions");
    for (size_t c = 0; c < m.conditions.size(); ++c)
      out(fmt::format("  P{:<2} {} (column '{}')", c + 1, m.conditions[c].label, m.conditions[c].column));
  }
  out("Outputs");
  for (size_t o = 0; o < m.outputs.size(); ++o)
    out(fmt::format("  {:<2} {:<14} = {}", o + 1, m.outputs[o].label, t.outputs[o]));
  out("");

  out("Parameters");
  // The name column is at least 14 wide and widens to fit the longest label.
  size_t width = 14;
  for (const ParameterResult& p : fit.parameters) width = std::max(width, p.label.size());
  out(fmt::format("  {:<{}} {:<4} {:>14} {:>12} {:>9} {:>12}  {}", "name", width, "A", "value", "SD (module)",
                  "rel. SD", "SE (asympt.)", "status"));
  for (const ParameterResult& p : fit.parameters) {
    std::string sd = p.has_sd ? Num(p.sd) : "-";
    // Relative SD is shown as a percentage to three significant digits, e.g. 0.01234 prints as
    // "1.23%".
    std::string rel = p.has_sd ? fmt::format("{:.3g}%", 100 * p.relative_sd) : "-";
    std::string se = p.has_sd ? Num(p.se) : "-";
    std::string flags = p.Flags();
    // p.index is the 1-based A-index; minus one it selects the parameter's prepared texts, so it
    // must be at least 1.
    if (p.tied && !t.parameter_equal_to[static_cast<size_t>(p.index - 1)].empty())
      flags += " = " + t.parameter_equal_to[static_cast<size_t>(p.index - 1)];
    if (!t.parameter_maximum[static_cast<size_t>(p.index - 1)].empty())
      flags += fmt::format(" (maximum {})", t.parameter_maximum[static_cast<size_t>(p.index - 1)]);
    out(fmt::format("  {:<{}} A{:<3} {:>14} {:>12} {:>9} {:>12}  {}", p.label, width, p.index, Num(p.value), sd, rel,
                    se, flags));
  }
  const HostStatistics& h = fit.host;
  out(fmt::format("  SD is the module's standard deviation, sqrt(v * Inv[a][a]), with its geometric-mean variance "
                  "factor v = {}",
                  Num(h.variance_factor)));
  out(fmt::format("  (over the fitted observed outputs, of mean square deviation / mean^{}).",
                  Num(m.settings.weight_exponent)));
  out(fmt::format("  SE is the conventional asymptotic standard error, sqrt(s2 * Inv[a][a]) = SD * sqrt(s2 / v), "
                  "with s2 = {}",
                  Num(h.s2)));
  // Restates s2 as the weighted sum of squares over observations minus adjustable parameters,
  // using the same numbers that produced it.
  out(fmt::format("  = sum of w (observed - computed)^2 / (observations - adjustable parameters) = {} / ({} - {}).",
                  Num(static_cast<double>(h.weighted_ss)), h.observations, fit.adjustable));
  if (!fit.note.empty()) out("  " + fit.note);
  out("");

  const RecordStatistics& s = fit.record;
  out("Statistics");
  out(fmt::format("  residual variance      {}", Num(s.residual_variance)));
  out(fmt::format("  pure-error variance    {}", Num(s.pure_error_variance)));
  out(fmt::format("  determination          {:.8f}", s.determination));
  out(fmt::format("  degrees of freedom     fit {}, replicates {} (as the module counts them)", s.freedom_fit,
                  s.freedom_replicates));
  out(fmt::format("  observations           {} at {} fitted point-outputs, {} adjustable parameters", h.observations,
                  h.observed_pairs, fit.adjustable));
  out(fmt::format("  all points solved      {}", s.all_solved ? "yes" : "no"));
  out(fmt::format("  fit                    {} after {} iteration{}", fit.converged ? "converged" : "NOT converged",
                  fit.iterations.size(), fit.iterations.size() == 1 ? "" : "s"));
  // The F test is printed only when the host statistics marked a lack-of-fit test as possible.
  if (h.lack_of_fit)
    out(fmt::format("  lack of fit            F = {} with ({}, {}) degrees of freedom, probability {}", Num(h.f_ratio),
                    h.lack_of_fit_df, h.pure_error_df, Num(h.f_probability)));
  else
    out("  lack of fit            no test (it needs replicate observations and more observed point-outputs than "
        "adjustable parameters)");
  std::vector<std::string> failed;
  for (const Point& p : fit.points)
    if (!p.solved) failed.push_back(fmt::format("line {} ({})", p.line, UseText(p.use)));
  if (!failed.empty()) {
    out("");
    out(fmt::format("Points whose solve failed ({}): {}", failed.size(), fmt::join(failed, ", ")));
  }
  return r;
}

std::string JsonReport(const FitResult& fit) {
  const ModelFile& m = *fit.model;
  const PreparedTexts& t = fit.texts;
  const HostStatistics& h = fit.host;
  const RecordStatistics& s = fit.record;
  // The JSON is built by hand. In each array, `i ? "," : ""` puts a comma before every element but
  // the first, and an empty array comes out as "[\n  ]".
  std::string j = "{\n";
  j += fmt::format("  \"title\": {},\n  \"model_file\": {},\n  \"data_file\": {},\n", JsonString(m.title),
                   JsonString(m.path), JsonString(fit.data->path));
  j += fmt::format("  \"model\": {},\n", JsonString(t.model));
  j += "  \"species\": [";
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
  j += "\n  ],\n  \"parameters\": [";
  for (size_t i = 0; i < fit.parameters.size(); ++i) {
    const ParameterResult& p = fit.parameters[i];
    // fmt prints the bools as true and false, which are valid JSON literals. The SD fields are
    // null when the module gave no standard deviation.
    j += fmt::format(
        "{}\n    {{\"index\": {}, \"label\": {}, \"value\": {}, \"sd\": {}, \"relative_sd\": {}, \"se\": {}, "
        "\"fixed\": {}, \"tied\": {}, \"at_maximum\": {}, \"maximum\": {}, \"equal_to\": {}}}",
        i ? "," : "", p.index, JsonString(p.label), JsonNumber(p.value), p.has_sd ? JsonNumber(p.sd) : "null",
        p.has_sd ? JsonNumber(p.relative_sd) : "null", p.has_sd ? JsonNumber(p.se) : "null", p.fixed, p.tied,
        p.at_maximum, JsonString(t.parameter_maximum[i]), JsonString(t.parameter_equal_to[i]));
  }
  j += "\n  ],\n";
  // The statistics object is left open here so that lack_of_fit, unsolved_lines and note can be
  // appended. The "}}" in the format below closes it.
  j += fmt::format(
      "  \"statistics\": {{\"residual_variance\": {}, \"pure_error_variance\": {}, \"determination\": {}, "
      "\"freedom_fit\": {}, \"freedom_replicates\": {}, \"all_solved\": {}, \"converged\": {}, \"iterations\": {}, "
      "\"observations\": {}, \"observed_pairs\": {}, \"adjustable\": {}, \"variance_factor\": {}, \"s2\": {}, "
      "\"weighted_sum_of_squares\": {}",
      JsonNumber(s.residual_variance), JsonNumber(s.pure_error_variance), JsonNumber(s.determination), s.freedom_fit,
      s.freedom_replicates, s.all_solved, fit.converged, fit.iterations.size(), h.observations, h.observed_pairs,
      fit.adjustable, JsonNumber(h.variance_factor), JsonNumber(h.s2),
      JsonNumber(static_cast<double>(h.weighted_ss)));
  if (h.lack_of_fit)
    j += fmt::format(
        ", \"lack_of_fit\": {{\"f\": {}, \"df_lack_of_fit\": {}, \"df_pure_error\": {}, \"probability\": {}}}",
        JsonNumber(h.f_ratio), h.lack_of_fit_df, h.pure_error_df, JsonNumber(h.f_probability));
  else
    j += ", \"lack_of_fit\": null";
  std::vector<std::string> unsolved;
  for (const Point& p : fit.points)
    if (!p.solved) unsolved.push_back(std::to_string(p.line));
  j += fmt::format(", \"unsolved_lines\": [{}], \"note\": {}}},\n", fmt::join(unsolved, ", "), JsonString(fit.note));
  j += "  \"iterations\": [";
  for (size_t i = 0; i < fit.iterations.size(); ++i) {
    const IterationRecord& it = fit.iterations[i];
    std::vector<std::string> values;
    for (double v : it.values) values.push_back(JsonNumber(v));
    j += fmt::format("{}\n    {{\"iteration\": {}, \"residual_variance\": {}, \"determination\": {}, \"values\": [{}]}}",
                     i ? "," : "", it.iteration, JsonNumber(it.residual_variance), JsonNumber(it.determination),
                     fmt::join(values, ", "));
  }
  j += "\n  ],\n  \"points\": [";
  for (size_t k = 0; k < fit.points.size(); ++k) {
    const Point& p = fit.points[k];
    std::vector<std::string> cond, data, outs;
    for (size_t c = 0; c < m.conditions.size(); ++c) cond.push_back(JsonNumber(p.conditions[c]));
    for (size_t sp = 0; sp < m.species.size(); ++sp) data.push_back(JsonNumber(p.data[sp]));
    for (size_t o = 0; o < m.outputs.size(); ++o) {
      std::vector<std::string> obs;
      for (size_t r = 0; r < static_cast<size_t>(p.count[o]); ++r) obs.push_back(JsonNumber(p.obs[o][r]));
      double mean = static_cast<double>(MeanOf(p, o));
      // The mean and the residual (mean minus computed) are null for an output with no
      // observations at the point. The computed value is always written.
      outs.push_back(fmt::format("{{\"observed\": [{}], \"mean\": {}, \"computed\": {}, \"residual\": {}}}",
                                 fmt::join(obs, ", "), p.count[o] ? JsonNumber(mean) : "null", JsonNumber(p.computed[o]),
                                 p.count[o] ? JsonNumber(mean - p.computed[o]) : "null"));
    }
    j += fmt::format(
        "{}\n    {{\"line\": {}, \"use\": {}, \"solved\": {}, \"conditions\": [{}], \"data\": [{}], \"outputs\": [{}]}}",
        k ? "," : "", p.line, JsonString(UseText(p.use)), p.solved, fmt::join(cond, ", "), fmt::join(data, ", "),
        fmt::join(outs, ", "));
  }
  j += "\n  ]\n}\n";
  return j;
}

// Each output gets a mean column, one column per declared replicate, a computed column and a
// residual column. "line" and "use" are the only headers not passed through CsvField.
std::string PointsCsv(const FitResult& fit) {
  const ModelFile& m = *fit.model;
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
  std::string out = fmt::format("{}\n", fmt::join(head, ","));
  for (const Point& p : fit.points) {
    std::vector<std::string> f{std::to_string(p.line), UseText(p.use)};
    for (size_t c = 0; c < m.conditions.size(); ++c) f.push_back(fmt::format("{}", p.conditions[c]));
    for (size_t s = 0; s < m.species.size(); ++s) f.push_back(fmt::format("{}", p.data[s]));
    for (size_t o = 0; o < m.outputs.size(); ++o) {
      double mean = static_cast<double>(MeanOf(p, o));
      f.push_back(p.count[o] ? fmt::format("{}", mean) : "");
      // Missing replicates are padded with empty fields, so every row is as wide as the header.
      for (size_t r = 0; r < static_cast<size_t>(m.outputs[o].replicates); ++r)
        f.push_back(r < static_cast<size_t>(p.count[o]) ? fmt::format("{}", p.obs[o][r]) : "");
      f.push_back(fmt::format("{}", p.computed[o]));
      f.push_back(p.count[o] ? fmt::format("{}", mean - p.computed[o]) : "");
    }
    f.push_back(p.solved ? "yes" : "no");
    out += fmt::format("{}\n", fmt::join(f, ","));
  }
  return out;
}

// The status column holds only Flags(), without the tie target or maximum text that TextReport
// adds. The SD columns are empty when there is no standard deviation.
std::string ParametersCsv(const FitResult& fit) {
  std::string out = "name,index,value,sd,relative_sd,se,status\n";
  for (const ParameterResult& p : fit.parameters)
    out += fmt::format("{},A{},{},{},{},{},{}\n", CsvField(p.label), p.index, p.value, p.has_sd ? fmt::format("{}", p.sd) : "",
                       p.has_sd ? fmt::format("{}", p.relative_sd) : "", p.has_sd ? fmt::format("{}", p.se) : "",
                       CsvField(p.Flags()));
  return out;
}

void WriteOutputs(const std::string& directory, const std::vector<std::pair<std::string, std::string>>& files) {
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing. An existing path that
  // is not a directory is caught by the is_directory check and reported as "not a directory".
  fs::create_directories(directory, ec);
  if (ec || !fs::is_directory(directory))
    Fail(fmt::format("{}: cannot create the output directory ({})", directory, ec ? ec.message() : "not a directory"));
  // mkdtemp replaces the XXXXXX in the buffer in place, so pattern then holds the real path of the
  // private directory. It is created inside the target, so the later renames stay within one
  // filesystem.
  std::string pattern = (fs::path(directory) / ".quellar-XXXXXX").string();
  if (!mkdtemp(pattern.data())) Fail(fmt::format("{}: cannot write into the output directory", directory));
  try {
    for (const auto& [name, content] : files) {
      std::ofstream f(fs::path(pattern) / name, std::ios::binary | std::ios::trunc);
      f << content;
      // Closing before the check makes a failed flush, as well as a failed open or write, show up
      // in the stream state.
      f.close();
      if (!f) Fail(fmt::format("{}: cannot write {}", directory, name));
    }
    // No file is moved until every file has been written into the private directory.
    for (const auto& [name, content] : files) {
      fs::rename(fs::path(pattern) / name, fs::path(directory) / name, ec);
      if (ec) Fail(fmt::format("{}: cannot move {} into place ({})", directory, name, ec.message()));
    }
  } catch (...) {
    fs::remove_all(pattern, ec);
    throw;
  }
  // After the renames only the empty private directory remains. Errors removing it are collected
  // in ec and not reported.
  fs::remove_all(pattern, ec);
}

}  // namespace qhost
