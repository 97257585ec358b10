// The text report of a fit and the progress line of an iteration.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "render/render.h"

namespace qcli {
namespace {

// Prints NaN as "nan"; any other value gets six significant digits through {:.6g}, so
// 0.000123456789 becomes "0.000123457" and 1234567 becomes "1.23457e+06".
std::string Num(double v) {
  if (std::isnan(v)) return "nan";
  return fmt::format("{:.6g}", v);
}

// The report, line by line.
struct Lines {
  // Holds the whole report; each call appends a newline, so out("") gives a blank separator line
  // and the text always ends in a newline.
  std::string text;
  void operator()(const std::string& line) { text += line + "\n"; }
};

// Dereferences fit.model and fit.data, so both must be set before the report is built.
void Heading(Lines& out, const FitResult& fit) {
  const ModelFile& m = *fit.model;
  out(m.title.empty() ? "Quellar fit" : fmt::format("Quellar fit: {}", m.title));
  int y = 0, n = 0, datum = 0;
  // Tallies each point by its use code: 'Y' counts as fitted, 'N' as excluded, and any other code
  // as searching a datum, so the three counts always add up to points.size().
  for (const Point& p : fit.points) (p.use == 'Y' ? y : p.use == 'N' ? n : datum)++;
  out(fmt::format("model file {}, data file {}: {} points ({} fitted, {} excluded, {} searching a datum)", m.path,
                  fit.data->path, fit.points.size(), y, n, datum));
  // Any engine other than kModule is described as the trust region.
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
    // Indexes species_total, species_maximum and species_derivative by the model's species
    // position, so each prepared list needs at least as many entries as m.species. Labels are
    // numbered from 1 (F1, F2, ...).
    for (size_t s = 0; s < m.species.size(); ++s) {
      // The maximum is appended only when its prepared text is non-empty.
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
  // Each output's prepared formula is taken from t.outputs at the same position as the model's
  // output.
  for (size_t o = 0; o < m.outputs.size(); ++o)
    out(fmt::format("  {:<2} {:<14} = {}", o + 1, m.outputs[o].label, t.outputs[o]));
  out("");
}

// The status column of a parameter: its flags, the formula it is tied to, its maximum.
std::string Status(const FitResult& fit, const ParameterResult& p) {
  // p.index is 1-based (it prints as A1, A2, ...), so it must be at least 1; i is the 0-based
  // position in the model's parameters and the prepared parameter texts.
  const size_t i = static_cast<size_t>(p.index - 1);
  std::string flags = p.Flags();
  // The tied formula appears only when the parameter is tied and a prepared formula exists.
  if (p.tied && !fit.texts.parameter_equal_to[i].empty()) flags += " = " + fit.texts.parameter_equal_to[i];
  // The minimum comes raw from the model file, while the maximum comes from the module's prepared
  // texts.
  const std::string& minimum = fit.model->parameters[i].minimum;
  if (!minimum.empty()) flags += fmt::format(" (minimum {})", minimum);
  if (!fit.texts.parameter_maximum[i].empty()) flags += fmt::format(" (maximum {})", fit.texts.parameter_maximum[i]);
  return flags;
}

// The log10 columns: the decimal logarithm of a positive value with its SE, for the parameters
// declared logarithmic or marked constant (blank for the others); none when no parameter is
// either.
bool ShowsLog(const ParameterResult& p) { return p.log10 || p.constant; }

// Decides once for the whole table whether the two log10 columns exist, so every row has the same
// number of cells as the header.
bool AnyLog(const FitResult& fit) {
  for (const ParameterResult& p : fit.parameters)
    if (ShowsLog(p)) return true;
  return false;
}

std::string LogHeader(bool any_log) { return any_log ? fmt::format(" {:>12} {:>10}", "log10 value", "SE") : ""; }

std::string LogColumns(bool any_log, const ParameterResult& p) {
  if (!any_log) return "";
  // A parameter outside the log set gets two blank cells. One inside it with no log10 value gets
  // "-" in the value cell. Both use the 12 and 10 widths of LogHeader, which keeps the columns
  // aligned.
  if (!ShowsLog(p) || !p.has_log10) return fmt::format(" {:>12} {:>10}", ShowsLog(p) ? "-" : "", "");
  return fmt::format(" {:>12} {:>10}", fmt::format("{:.6f}", p.log10_value), p.has_se ? Num(p.log10_se) : "-");
}

// Prints "-" when no interval was computed; otherwise prints "[low, high]" with each bound passed
// through Num.
std::string Interval(const ParameterResult& p) {
  return p.has_ci ? fmt::format("[{}, {}]", Num(p.ci_low), Num(p.ci_high)) : "-";
}

// Starts at 14 and grows to the longest label, so a 20-character label widens the name column to
// 20.
size_t LabelWidth(const FitResult& fit) {
  size_t width = 14;
  for (const ParameterResult& p : fit.parameters) width = std::max(width, p.label.size());
  return width;
}

// Starts at 6, the width of the "95% CI" heading, and grows to the longest printed interval.
size_t IntervalWidth(const FitResult& fit) {
  size_t width = 6;
  for (const ParameterResult& p : fit.parameters) width = std::max(width, Interval(p).size());
  return width;
}

// Skipped when t_quantile is NaN or infinite, so a table with no usable quantile carries no t
// note.
void IntervalNote(Lines& out, const FitResult& fit) {
  if (std::isfinite(fit.t_quantile))
    out(fmt::format("  95% CI is value -/+ t SE, t = {:.4f} (Student's t at 0.975 on {} degrees of freedom).",
                    fit.t_quantile, fit.degrees_of_freedom));
}

// The module's engine: value, the conventional SE with its interval, then the module's own SD.
void ModuleParameters(Lines& out, const FitResult& fit) {
  out("Parameters");
  const size_t width = LabelWidth(fit), ci = IntervalWidth(fit);
  const bool any_log = AnyLog(fit);
  // The header uses the same widths as the rows. The "A" heading is 4 wide to match the row's "A"
  // followed by a 3-wide index.
  out(fmt::format("  {:<{}} {:<4} {:>14} {:>12}  {:<{}} {:>12} {:>9}{}  {}", "name", width, "A", "value", "SE",
                  "95% CI", ci, "SD (module)", "rel. SD", LogHeader(any_log), "status"));
  for (const ParameterResult& p : fit.parameters) {
    std::string sd = p.has_sd ? Num(p.sd) : "-";
    // Prints the relative SD as a percentage, so 0.0123 prints as "1.23%".
    std::string rel = p.has_sd ? fmt::format("{:.3g}%", 100 * p.relative_sd) : "-";
    std::string se = p.has_se ? Num(p.se) : "-";
    out(fmt::format("  {:<{}} A{:<3} {:>14} {:>12}  {:<{}} {:>12} {:>9}{}  {}", p.label, width, p.index,
                    Num(p.value), se, Interval(p), ci, sd, rel, LogColumns(any_log, p), Status(fit, p)));
  }
  const FitStatistics& h = fit.statistics;
  out(fmt::format("  SE is the conventional asymptotic standard error, sqrt(s2 * Inv[a][a]) = SD * sqrt(s2 / v), "
                  "with s2 = {}",
                  Num(h.s2)));
  // Spells out how s2 is derived: with a weighted sum of 7.4, 40 observations and 3 adjustable
  // parameters, the line reads 7.4 / (40 - 3), giving s2 = 0.2.
  out(fmt::format("  = sum of w (observed - computed)^2 / (observations - adjustable parameters) = {} / ({} - {}).",
                  Num(static_cast<double>(h.weighted_ss)), h.observations, fit.adjustable));
  IntervalNote(out, fit);
  out(fmt::format("  SD (module) is the module's standard deviation, sqrt(v * Inv[a][a]), with its geometric-mean "
                  "variance factor v = {}",
                  Num(h.variance_factor)));
  // Prints the model's weight exponent as the power of the mean in the variance factor.
  out(fmt::format("  (over the fitted observed outputs, of mean square deviation / mean^{}); quote SE, not SD.",
                  Num(fit.model->settings.weight_exponent)));
  if (!fit.note.empty()) out("  " + fit.note);
  out("");
}

// The trust region's parameter table: value, SE and 95% interval, and log10 of the value with its
// SE for the parameters declared logarithmic or constant. The module's SD is not computed.
void TrustRegionParameters(Lines& out, const FitResult& fit) {
  out("Parameters");
  const size_t width = LabelWidth(fit), ci = IntervalWidth(fit);
  const bool any_log = AnyLog(fit);
  // Has the same layout as the module table but without the SD and relative SD columns, and the
  // status heading is written inline.
  out(fmt::format("  {:<{}} {:<4} {:>14} {:>12}  {:<{}}{}  status", "name", width, "A", "value", "SE", "95% CI", ci,
                  LogHeader(any_log)));
  for (const ParameterResult& p : fit.parameters)
    out(fmt::format("  {:<{}} A{:<3} {:>14} {:>12}  {:<{}}{}  {}", p.label, width, p.index, Num(p.value),
                    p.has_se ? Num(p.se) : "-", Interval(p), ci, LogColumns(any_log, p), Status(fit, p)));
  const FitStatistics& h = fit.statistics;
  out(fmt::format("  SE is the conventional asymptotic standard error, sqrt(s2 * [(J^T W J)^-1]aa) with the exact "
                  "Jacobian J at the minimum and s2 = {}",
                  Num(h.s2)));
  out(fmt::format("  = sum of w (observed - computed)^2 / (observations - adjustable parameters) = {} / ({} - {}).",
                  Num(static_cast<double>(h.weighted_ss)), h.observations, fit.adjustable));
  IntervalNote(out, fit);
  // The SE note is printed only when the log10 columns are shown.
  if (any_log)
    out("  The SE of log10(value) is SE / (value ln 10); a log10 parameter is fitted as that logarithm.");
  if (!fit.note.empty()) out("  " + fit.note);
  out("");
}

// The correlation matrix of the adjustable parameters, lower triangle, a pair beyond
// kStrongCorrelation marked and listed.
constexpr double kStrongCorrelation = 0.95;

// fit.adjusted holds 0-based positions into the model's parameters. fit.correlation is read as a
// row-major n-by-n matrix over those parameters. Nothing is printed when the matrix is empty or
// fewer than two parameters are adjusted.
void Correlations(Lines& out, const FitResult& fit) {
  const size_t n = fit.adjusted.size();
  if (fit.correlation.empty() || n < 2) return;
  std::vector<std::string> labels;
  size_t width = 4;
  for (size_t a : fit.adjusted) {
    labels.push_back(fit.model->parameters[a].label);
    width = std::max(width, labels.back().size());
  }
  out("Correlation matrix (* marks |r| > 0.95; the columns are numbered as the rows)");
  // The blank lead is width + 4 wide to match each row's 2-wide number, the ". " after it, and the
  // label column.
  std::string head = fmt::format("  {:<{}}", "", width + 4);
  // Numbers only the first n - 1 columns, because the diagonal is left out. Row i shows columns 1
  // through i - 1, so the last row fills every numbered column.
  for (size_t j = 0; j + 1 < n; ++j) head += fmt::format(" {:>7}", j + 1);
  out(head);
  std::vector<std::string> strong;
  for (size_t i = 0; i < n; ++i) {
    std::string row = fmt::format("  {:>2}. {:<{}}", i + 1, labels[i], width);
    for (size_t j = 0; j < i; ++j) {
      // For n = 3, the pair in row 3 and column 2 (i = 2, j = 1) is element 2 * 3 + 1 = 7.
      const double r = fit.correlation[i * n + j];
      // The test is strict and uses the absolute value, so -0.97 is marked but exactly 0.95 is
      // not.
      const bool flag = std::fabs(r) > kStrongCorrelation;
      row += fmt::format(" {:>6.3f}{}", r, flag ? "*" : " ");
      // Each strong pair is listed once, because only the lower triangle (j < i) is visited.
      if (flag) strong.push_back(fmt::format("{} and {} ({:.4f})", labels[j], labels[i], r));
    }
    out(row);
  }
  if (!strong.empty())
    out(fmt::format("  Strongly correlated: {}: the data determine a combination of these better than each.",
                    fmt::join(strong, "; ")));
  out("");
}

// The parameter table depends on the engine; the correlation matrix follows it for both engines.
void Parameters(Lines& out, const FitResult& fit) {
  if (fit.engine == Engine::kModule)
    ModuleParameters(out, fit);
  else
    TrustRegionParameters(out, fit);
  Correlations(out, fit);
}

// The lack-of-fit test and the points whose solve failed.
void LackOfFitAndFailures(Lines& out, const FitResult& fit) {
  const FitStatistics& h = fit.statistics;
  // With no test, the text names the conditions it needs instead of printing an F ratio.
  if (h.lack_of_fit)
    out(fmt::format("  lack of fit            F = {} with ({}, {}) degrees of freedom, probability {}", Num(h.f_ratio),
                    h.lack_of_fit_df, h.pure_error_df, Num(h.f_probability)));
  else
    out("  lack of fit            no test (it needs replicate observations and more observed point-outputs than "
        "adjustable parameters)");
  std::vector<std::string> failed;
  // Each unsolved point is listed by its line and use code.
  for (const Point& p : fit.points)
    if (!p.solved) failed.push_back(fmt::format("line {} ({})", p.line, p.use));
  if (!failed.empty()) {
    out("");
    out(fmt::format("Points whose solve failed ({}): {}", failed.size(), fmt::join(failed, ", ")));
  }
}

// The call record's statistics, the counts, the lack-of-fit test and the unsolved points.
void ModuleStatistics(Lines& out, const FitResult& fit) {
  // The variances, determination and degrees of freedom here are the module's own call record
  // figures. The observation counts come from fit.statistics.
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
  // Counts iterations as the number of recorded iteration entries and pluralises unless there is
  // exactly one.
  out(fmt::format("  fit                    {} after {} iteration{}", fit.converged ? "converged" : "NOT converged",
                  fit.iterations.size(), fit.iterations.size() == 1 ? "" : "s"));
  LackOfFitAndFailures(out, fit);
}

// The sums over the fitted observations, the trust region's outcome and the unsolved points.
void TrustRegionStatistics(Lines& out, const FitResult& fit) {
  const FitStatistics& h = fit.statistics;
  // Unlike the module branch, the count comes from IterationCount() rather than the size of the
  // iterations list.
  const int iterations = fit.IterationCount();
  out("Statistics (over the observations at the fitted points)");
  out(fmt::format("  weighted sum of squares {}", Num(static_cast<double>(h.weighted_ss))));
  out(fmt::format("  s2                     {}", Num(h.s2)));
  out(fmt::format("  residual variance      {} (sum of w r^2 / sum of w)", Num(h.residual_mean_square)));
  out(fmt::format("  determination          {:.8f}", h.determination));
  // Computes the degrees of freedom here, so 40 observations and 3 adjustable parameters print as
  // 37 = 40 ... - 3.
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

// The Monte Carlo draws: per adjustable parameter the fitted value, the asymptotic SE, the draws'
// SD and their percentile interval.
void MonteCarlo(Lines& out, const FitResult& fit) {
  const MonteCarloSummary& mc = fit.monte_carlo;
  // When no draws ran, the section adds nothing at all, not even its leading blank line.
  if (!mc.ran) return;
  out("");
  // Describes how each draw was made: the weighted residuals resampled when bootstrap is set,
  // otherwise Gaussian noise scaled by the residual SD.
  out(fmt::format("Monte Carlo ({} draws, seed {}: {}; each refitted from the fitted values)", mc.draws, mc.seed,
                  mc.bootstrap ? "the weighted residuals resampled with replacement"
                               : fmt::format("Gaussian noise of the residual SD {} / sqrt(w)", Num(mc.noise_sd))));
  const size_t width = LabelWidth(fit);
  out(fmt::format("  {:<{}} {:>14} {:>12} {:>12}  {}", "name", width, "value", "SE", "SD (draws)",
                  "2.5% .. 97.5% of the draws"));
  for (const MonteCarloParameter& mp : mc.parameters) {
    // mp.index is used directly as a 0-based position in fit.parameters, unlike the 1-based
    // ParameterResult::index.
    const ParameterResult& p = fit.parameters[mp.index];
    out(fmt::format("  {:<{}} {:>14} {:>12} {:>12}  {}", p.label, width, Num(p.value), p.has_se ? Num(p.se) : "-",
                    mp.has ? Num(mp.sd) : "-", mp.has ? fmt::format("[{}, {}]", Num(mp.low), Num(mp.high)) : "-"));
  }
  // The usable, non-converged and failed draw counts are printed as recorded, together with the
  // elapsed time.
  out(fmt::format("  {} draws used, {} not converged, {} failed; {:.2f} s", mc.usable, mc.not_converged, mc.failed,
                  mc.seconds));
}

// What the reader should know before trusting the numbers: totals the module took as 0, points
// the plot leaves out.
void Warnings(Lines& out, const FitResult& fit) {
  // With no warnings the section is left out entirely.
  if (fit.warnings.empty()) return;
  out("");
  out(fmt::format("Warnings ({})", fit.warnings.size()));
  for (const FitWarning& w : fit.warnings) out("  " + w.text);
}

}  // namespace

// The module engine reports residual variance and determination. The trust region reports the
// weighted sum of squares, where NaN means the point solve found no solution. A refused step is
// tagged "refused", or "no solution, refused" when that sum is NaN.
std::string ProgressLine(const FitResult& fit, const IterationRecord& it) {
  std::string line =
      fit.engine == Engine::kModule
          ? fmt::format("iteration {:3d}  residual variance {:<12}  determination {:<10}", it.iteration,
                        Num(it.residual_variance), fmt::format("{:.6f}", it.determination))
          : fmt::format("iteration {:3d}  weighted sum of squares {:<12}  {:<7}", it.iteration,
                        std::isnan(it.weighted_ss) ? "-" : Num(it.weighted_ss),
                        it.step_accepted ? "" : std::isnan(it.weighted_ss) ? "no solution, refused" : "refused");
  // it.values is matched by position to the model's parameters for their labels, so it must not be
  // longer than that list.
  for (size_t p = 0; p < it.values.size(); ++p)
    line += fmt::format("  {}={}", fit.model->parameters[p].label, Num(it.values[p]));
  return line;
}

std::string MonteCarloBar(int done, int total, double seconds) {
  constexpr int kWidth = 40;
  // Uses integer division, so 7 of 20 draws fills 7 * 40 / 20 = 14 marks and leaves 26 dots. A
  // total of zero shows a full bar.
  const int filled = total > 0 ? done * kWidth / total : kWidth;
  return fmt::format("Monte Carlo [{}{}] {}/{} draws, {:.1f} s", std::string(static_cast<size_t>(filled), '#'),
                     std::string(static_cast<size_t>(kWidth - filled), '.'), done, total, seconds);
}

// The sections are appended in reading order. Each section ends with or begins with its own blank
// line, which keeps them separated.
std::string TextReport(const FitResult& fit) {
  Lines out;
  Heading(out, fit);
  Model(out, fit);
  Parameters(out, fit);
  Statistics(out, fit);
  MonteCarlo(out, fit);
  Warnings(out, fit);
  return out.text;
}

}  // namespace qcli
