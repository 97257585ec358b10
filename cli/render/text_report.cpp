// The text report of a fit and the progress line of an iteration.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "render/render.h"

namespace qcli {
namespace {

std::string Num(double v) {
  if (std::isnan(v)) return "nan";
  return fmt::format("{:.6g}", v);
}

// The report, line by line.
struct Lines {
  std::string text;
  void operator()(const std::string& line) { text += line + "\n"; }
};

void Heading(Lines& out, const FitResult& fit) {
  const ModelFile& m = *fit.model;
  out(m.title.empty() ? "Quellar fit" : fmt::format("Quellar fit: {}", m.title));
  int y = 0, n = 0, datum = 0;
  for (const Point& p : fit.points) (p.use == 'Y' ? y : p.use == 'N' ? n : datum)++;
  out(fmt::format("model file {}, data file {}: {} points ({} fitted, {} excluded, {} searching a datum)", m.path,
                  fit.data->path, fit.points.size(), y, n, datum));
  if (fit.engine == Engine::kModule)
    out("engine: module (the module's own damped Gauss-Newton iteration through its four entry points)");
  else
    out("engine: trust-region (Ceres Solver's Levenberg-Marquardt on the module's model primitives, exact "
        "derivatives)");
  out("");
}

// The prepared model text, each species' total, maximum and derivative, the conditions and the
// output formulas.
void Model(Lines& out, const FitResult& fit) {
  const ModelFile& m = *fit.model;
  const PreparedTexts& t = fit.texts;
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
}

// The status column of a parameter: its flags, the formula it is tied to, its maximum.
std::string Status(const FitResult& fit, const ParameterResult& p) {
  const size_t i = static_cast<size_t>(p.index - 1);
  std::string flags = p.Flags();
  if (p.tied && !fit.texts.parameter_equal_to[i].empty()) flags += " = " + fit.texts.parameter_equal_to[i];
  const std::string& minimum = fit.model->parameters[i].minimum;
  if (!minimum.empty()) flags += fmt::format(" (minimum {})", minimum);
  if (!fit.texts.parameter_maximum[i].empty()) flags += fmt::format(" (maximum {})", fit.texts.parameter_maximum[i]);
  return flags;
}

// The parameter table, then how its two uncertainties were obtained.
// The log10 columns of a parameter on that scale, blank for the others; none when no parameter
// is on it.
std::string LogColumns(bool any_log, const ParameterResult& p) {
  if (!any_log) return "";
  if (!p.log10) return fmt::format(" {:>12} {:>10}", "", "");
  return fmt::format(" {:>12} {:>10}", fmt::format("{:.6f}", p.log10_value), p.has_se ? Num(p.log10_se) : "-");
}

bool AnyLog(const FitResult& fit) {
  for (const ParameterResult& p : fit.parameters)
    if (p.log10) return true;
  return false;
}

void ModuleParameters(Lines& out, const FitResult& fit) {
  out("Parameters");
  size_t width = 14;
  const bool any_log = AnyLog(fit);
  for (const ParameterResult& p : fit.parameters) width = std::max(width, p.label.size());
  out(fmt::format("  {:<{}} {:<4} {:>14} {:>12} {:>9} {:>12}{}  {}", "name", width, "A", "value", "SD (module)",
                  "rel. SD", "SE (asympt.)", any_log ? fmt::format(" {:>12} {:>10}", "log10 value", "SE") : "",
                  "status"));
  for (const ParameterResult& p : fit.parameters) {
    std::string sd = p.has_sd ? Num(p.sd) : "-";
    std::string rel = p.has_sd ? fmt::format("{:.3g}%", 100 * p.relative_sd) : "-";
    std::string se = p.has_se ? Num(p.se) : "-";
    out(fmt::format("  {:<{}} A{:<3} {:>14} {:>12} {:>9} {:>12}{}  {}", p.label, width, p.index, Num(p.value), sd,
                    rel, se, LogColumns(any_log, p), Status(fit, p)));
  }
  const FitStatistics& h = fit.statistics;
  out(fmt::format("  SD is the module's standard deviation, sqrt(v * Inv[a][a]), with its geometric-mean variance "
                  "factor v = {}",
                  Num(h.variance_factor)));
  out(fmt::format("  (over the fitted observed outputs, of mean square deviation / mean^{}).",
                  Num(fit.model->settings.weight_exponent)));
  out(fmt::format("  SE is the conventional asymptotic standard error, sqrt(s2 * Inv[a][a]) = SD * sqrt(s2 / v), "
                  "with s2 = {}",
                  Num(h.s2)));
  out(fmt::format("  = sum of w (observed - computed)^2 / (observations - adjustable parameters) = {} / ({} - {}).",
                  Num(static_cast<double>(h.weighted_ss)), h.observations, fit.adjustable));
  if (!fit.note.empty()) out("  " + fit.note);
  out("");
}

// The trust region's parameter table: value and SE, and log10 of the value with its SE for the
// parameters fitted on that scale.
void TrustRegionParameters(Lines& out, const FitResult& fit) {
  out("Parameters");
  size_t width = 14;
  const bool any_log = AnyLog(fit);
  for (const ParameterResult& p : fit.parameters) width = std::max(width, p.label.size());
  out(fmt::format("  {:<{}} {:<4} {:>14} {:>12}{}  status", "name", width, "A", "value", "SE",
                  any_log ? fmt::format(" {:>12} {:>10}", "log10 value", "SE") : ""));
  for (const ParameterResult& p : fit.parameters)
    out(fmt::format("  {:<{}} A{:<3} {:>14} {:>12}{}  {}", p.label, width, p.index, Num(p.value),
                    p.has_se ? Num(p.se) : "-", LogColumns(any_log, p), Status(fit, p)));
  const FitStatistics& h = fit.statistics;
  out(fmt::format("  SE is the conventional asymptotic standard error, sqrt(s2 * [(J^T W J)^-1]aa) with the exact "
                  "Jacobian J at the minimum and s2 = {}",
                  Num(h.s2)));
  out(fmt::format("  = sum of w (observed - computed)^2 / (observations - adjustable parameters) = {} / ({} - {}).",
                  Num(static_cast<double>(h.weighted_ss)), h.observations, fit.adjustable));
  if (any_log)
    out("  A log10 parameter is fitted as the decimal logarithm of its value: the SE of the value is value * ln(10) "
        "* SE(log10).");
  if (!fit.note.empty()) out("  " + fit.note);
  out("");
}

void Parameters(Lines& out, const FitResult& fit) {
  if (fit.engine == Engine::kModule)
    ModuleParameters(out, fit);
  else
    TrustRegionParameters(out, fit);
}

// The lack-of-fit test and the points whose solve failed.
void LackOfFitAndFailures(Lines& out, const FitResult& fit) {
  const FitStatistics& h = fit.statistics;
  if (h.lack_of_fit)
    out(fmt::format("  lack of fit            F = {} with ({}, {}) degrees of freedom, probability {}", Num(h.f_ratio),
                    h.lack_of_fit_df, h.pure_error_df, Num(h.f_probability)));
  else
    out("  lack of fit            no test (it needs replicate observations and more observed point-outputs than "
        "adjustable parameters)");
  std::vector<std::string> failed;
  for (const Point& p : fit.points)
    if (!p.solved) failed.push_back(fmt::format("line {} ({})", p.line, p.use));
  if (!failed.empty()) {
    out("");
    out(fmt::format("Points whose solve failed ({}): {}", failed.size(), fmt::join(failed, ", ")));
  }
}

// The call record's statistics, the counts, the lack-of-fit test and the unsolved points.
void ModuleStatistics(Lines& out, const FitResult& fit) {
  const RecordStatistics& s = fit.record;
  const FitStatistics& h = fit.statistics;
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
  LackOfFitAndFailures(out, fit);
}

// The sums over the fitted observations, the trust region's outcome and the unsolved points.
void TrustRegionStatistics(Lines& out, const FitResult& fit) {
  const FitStatistics& h = fit.statistics;
  const int iterations = fit.IterationCount();
  out("Statistics (over the observations at the fitted points)");
  out(fmt::format("  weighted sum of squares {}", Num(static_cast<double>(h.weighted_ss))));
  out(fmt::format("  s2                     {}", Num(h.s2)));
  out(fmt::format("  residual variance      {} (sum of w r^2 / sum of w)", Num(h.residual_mean_square)));
  out(fmt::format("  determination          {:.8f}", h.determination));
  out(fmt::format("  degrees of freedom     {} = {} observations at {} fitted point-outputs - {} adjustable parameters",
                  h.observations - fit.adjustable, h.observations, h.observed_pairs, fit.adjustable));
  out(fmt::format("  all points solved      {}", fit.record.all_solved ? "yes" : "no"));
  out(fmt::format("  fit                    {} after {} iteration{} ({} steps taken, {} refused)",
                  fit.converged ? "converged" : "NOT converged", iterations, iterations == 1 ? "" : "s",
                  fit.accepted_steps, fit.refused_steps));
  out(fmt::format("  stopped by             {}", fit.stop));
  LackOfFitAndFailures(out, fit);
}

void Statistics(Lines& out, const FitResult& fit) {
  if (fit.engine == Engine::kModule)
    ModuleStatistics(out, fit);
  else
    TrustRegionStatistics(out, fit);
}

// What the reader should know before trusting the numbers: totals the module took as 0, points
// the plot leaves out.
void Warnings(Lines& out, const FitResult& fit) {
  if (fit.warnings.empty()) return;
  out("");
  out(fmt::format("Warnings ({})", fit.warnings.size()));
  for (const FitWarning& w : fit.warnings) out("  " + w.text);
}

}  // namespace

std::string ProgressLine(const FitResult& fit, const IterationRecord& it) {
  std::string line =
      fit.engine == Engine::kModule
          ? fmt::format("iteration {:3d}  residual variance {:<12}  determination {:<10}", it.iteration,
                        Num(it.residual_variance), fmt::format("{:.6f}", it.determination))
          : fmt::format("iteration {:3d}  weighted sum of squares {:<12}  {:<7}", it.iteration,
                        std::isnan(it.weighted_ss) ? "-" : Num(it.weighted_ss),
                        it.step_accepted ? "" : std::isnan(it.weighted_ss) ? "no solution, refused" : "refused");
  for (size_t p = 0; p < it.values.size(); ++p)
    line += fmt::format("  {}={}", fit.model->parameters[p].label, Num(it.values[p]));
  return line;
}

std::string TextReport(const FitResult& fit) {
  Lines out;
  Heading(out, fit);
  Model(out, fit);
  Parameters(out, fit);
  Statistics(out, fit);
  Warnings(out, fit);
  return out.text;
}

}  // namespace qcli
