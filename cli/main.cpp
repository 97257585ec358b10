// quellar: fits a model file to a data file with the calculation module Quellar_32.
//
//   quellar fit MODEL.toml [--engine E] [--data FILE.csv] [--out DIR] [--max-iterations N] [--threads N]
//               [--monte-carlo N [--seed S] [--bootstrap]] [--quiet] [--json]
//   quellar check MODEL.toml [--engine E]
//   quellar simulate MODEL.toml [--engine E] [--data FILE.csv] [--noise SD --seed N] [--out DIR]
//
// E is trust-region (the default: Ceres Solver on the module's model primitives) or module (the
// module's own iteration through its four entry points).
//
// Exit status: 0 success; 1 bad input or a failed step (nothing written); 2 bad command line;
// 3 the fit did not converge within the iteration limit (the report and files are written).
// This file is the command line only; the commands live in commands/.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include "base/temporary_directory.h"
#include "base/user_error.h"
#include "commands/commands.h"

namespace {

void AddEngine(CLI::App* command, qcli::Engine& engine) {
  const std::map<std::string, qcli::Engine> names = {{"trust-region", qcli::Engine::kTrustRegion},
                                                     {"module", qcli::Engine::kModule}};
  command
      ->add_option("--engine", engine,
                   "trust-region (default: Ceres Solver on the module's model primitives) or module (the module's "
                   "own iteration through its four entry points)")
      ->transform(CLI::CheckedTransformer(names, CLI::ignore_case));
}

CLI::App* AddFit(CLI::App& app, qcli::FitOptions& o) {
  CLI::App* fit = app.add_subcommand("fit", "fit the model's adjustable parameters to the data");
  fit->add_option("MODEL", o.model_path, "model file (TOML)")->required();
  fit->add_option("--data", o.data_path, "data file (CSV); default: the model file's [data] file");
  fit->add_option("--out", o.out_dir, "write points.csv, parameters.csv, report.json and fit.svg into this directory");
  AddEngine(fit, o.engine);
  fit->add_option("--max-iterations", o.max_iterations, "iteration limit (default 100)");
  fit->add_option("--threads", o.threads,
                  "threads the module spreads the points over (default: QUELLAR_THREADS, else every processor)");
  fit->add_option("--monte-carlo", o.monte_carlo,
                  "refit N synthetic data sets (computed values plus Gaussian noise of the residual SD) for Monte "
                  "Carlo intervals; writes monte-carlo.csv and monte-carlo.svg with --out");
  fit->add_option("--seed", o.seed, "seed of the Monte Carlo draws (default 1)");
  fit->add_flag("--bootstrap", o.bootstrap, "Monte Carlo draws resample the residuals instead of Gaussian noise");
  fit->add_flag("--quiet", o.quiet, "no progress lines");
  fit->add_flag("--json", o.json, "print report.json instead of the text report");
  fit->add_option("--trace", o.trace_path,
                  "write what the module returned after every call into this file (for comparing two builds)");
  return fit;
}

CLI::App* AddCheck(CLI::App& app, std::string& model_path, qcli::Engine& engine) {
  CLI::App* check = app.add_subcommand("check", "prepare the model's formulas and show what the module made of them");
  check->add_option("MODEL", model_path, "model file (TOML)")->required();
  AddEngine(check, engine);
  return check;
}

CLI::App* AddSimulate(CLI::App& app, qcli::SimulateOptions& o) {
  CLI::App* simulate = app.add_subcommand("simulate", "compute the outputs at the model's parameter values");
  simulate->add_option("MODEL", o.model_path, "model file (TOML)")->required();
  AddEngine(simulate, o.engine);
  simulate->add_option("--data", o.data_path, "data file (CSV) giving the points; default: the model file's [data] file");
  simulate->add_option("--noise", o.noise, "standard deviation of Gaussian noise added to every observation");
  simulate->add_option("--seed", o.seed, "seed of the noise (default 1)");
  simulate->add_option("--out", o.out_dir, "write data.csv into this directory instead of printing it");
  return simulate;
}

int Error(const std::string& message) {
  std::fflush(stdout);
  fmt::print(stderr, "quellar: error: {}\n", qcli::OneLine(message));
  return qcli::kExitError;
}

}  // namespace

int main(int argc, char** argv) {
  qcli::RemoveTemporaryDirectoriesOnSignals();
  CLI::App app{"quellar: fits equilibrium models to titration data with the Quellar_32 module"};
  app.require_subcommand(1);
  qcli::FitOptions fit_options;
  std::string check_model;
  qcli::Engine check_engine = qcli::Engine::kTrustRegion;
  qcli::SimulateOptions simulate_options;
  CLI::App* fit = AddFit(app, fit_options);
  CLI::App* check = AddCheck(app, check_model, check_engine);
  AddSimulate(app, simulate_options);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    fmt::print(stderr, "quellar: error: {}\n", qcli::OneLine(e.what()));
    return qcli::kExitUsage;
  }
  try {
    if (*fit) return qcli::RunFit(fit_options);
    if (*check) return qcli::RunCheck(check_model, check_engine);
    return qcli::RunSimulate(simulate_options);
  } catch (const qcli::UserError& e) {
    return Error(e.message);
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}
