// quellar simulate: compute the outputs at the model's parameter values for the points of the
// data file, and print the data file again with every observation column holding the computed
// value (plus seeded Gaussian noise); a point that searches a species datum gets the datum found.
// With the trust-region engine (the default) the ordinary points are solved by the module's model
// primitives, as that engine fits them; with --engine module by the module's own solve.
#include <fmt/format.h>

#include <cmath>

#include "base/gaussian.h"
#include "base/user_error.h"
#include "commands/commands.h"
#include "read/csv.h"
#include "read/data.h"
#include "read/model_file.h"
#include "render/output_files.h"
#include "run/diagnose.h"
#include "run/module_run.h"
#include "run/primitives.h"

namespace qcli {
namespace {

// The header of the simulated file: the data file's, with the replicate columns it lacks
// appended; `columns` gets the column of every replicate of every output.
std::vector<std::string> SimulatedHeader(const ModelFile& model, const DataSet& data,
                                         std::vector<std::vector<int>>& columns) {
  std::vector<std::string> header = data.header;
  columns = data.output_index;
  for (size_t o = 0; o < model.outputs.size(); ++o)
    for (size_t r = 0; r < columns[o].size(); ++r)
      if (columns[o][r] < 0) {
        columns[o][r] = static_cast<int>(header.size());
        header.push_back(model.outputs[o].columns[r]);
      }
  return header;
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + CsvField(fields[i]);
  return line + "\n";
}

// The row of point k: its datum found, or each observation the computed value plus noise.
std::vector<std::string> SimulatedRow(const ModelFile& model, const DataSet& data, size_t k, const Point& p,
                                      const std::vector<std::vector<int>>& columns, size_t width, double noise,
                                      Gaussian& gauss) {
  std::vector<std::string> fields = data.rows[k].fields;
  fields.resize(width);
  const int h = DatumSpecies(p.use);
  if (h > 0 && data.species_index[static_cast<size_t>(h - 1)] >= 0) {
    fields[static_cast<size_t>(data.species_index[static_cast<size_t>(h - 1)])] =
        fmt::format("{:.8g}", p.data[static_cast<size_t>(h - 1)]);
    return fields;
  }
  for (size_t o = 0; o < model.outputs.size(); ++o)
    for (int c : columns[o]) {
      const double v = p.computed[o] + (noise > 0 ? noise * gauss.Next() : 0.0);
      fields[static_cast<size_t>(c)] = fmt::format("{:.8g}", v);
    }
  return fields;
}

// The ordinary points solved by the model primitives at the model file's values.
void SolveByPrimitives(const ModelFile& model, std::vector<Point>& points) {
  ModelPrimitives primitives(model, points.size(), 0);
  std::vector<double> values;
  for (const ParameterSpec& p : model.parameters) values.push_back(p.value);
  primitives.Set(values);
  primitives.Solve();
  const std::vector<double> outputs = primitives.Outputs();
  const std::vector<bool> solved = primitives.Solved();
  for (size_t k = 0; k < points.size(); ++k) {
    if (points[k].use != 'Y' && points[k].use != 'N') continue;
    points[k].solved = solved[k];
    for (size_t o = 0; o < model.outputs.size(); ++o) points[k].computed[o] = outputs[k * model.outputs.size() + o];
  }
}

}  // namespace

SimulatedData Simulate(const SimulateOptions& options) {
  // Nothing is fitted: the model file is read as the trust region reads it (any values within
  // the bounds; minima and sigma columns play no part), whichever engine computes the points.
  ModelFile model = ReadModelFile(options.model_path, Engine::kTrustRegion);
  if (model.outputs.empty()) Fail(fmt::format("{}: no [[output]]: there is nothing to simulate", model.path));
  if (!(options.noise >= 0) || !std::isfinite(options.noise)) Fail("--noise must be a standard deviation of 0 or more");
  if (!options.values.empty()) {
    if (options.values.size() != model.parameters.size())
      Fail(fmt::format("{} values given for the {} parameters of {}", options.values.size(), model.parameters.size(),
                       model.path));
    for (size_t p = 0; p < model.parameters.size(); ++p) model.parameters[p].value = options.values[p];
  }
  const DataSet data = ReadData(model, DataPath(model, options.data_path), false);
  ModuleRun run(model, data.points);
  Initialise(run, model, &data);
  std::vector<Point> points = run.ReadPoints();
  if (options.engine == Engine::kTrustRegion) SolveByPrimitives(model, points);
  run.Release();

  SimulatedData out;
  out.path = data.path;
  std::vector<std::vector<int>> columns;
  out.header = SimulatedHeader(model, data, columns);
  Gaussian gauss(options.seed);
  for (size_t k = 0; k < points.size(); ++k) {
    if (!points[k].solved) out.unsolved_lines.push_back(points[k].line);
    out.rows.push_back(SimulatedRow(model, data, k, points[k], columns, out.header.size(), options.noise, gauss));
  }
  return out;
}

int RunSimulate(const SimulateOptions& options) {
  const SimulatedData simulated = Simulate(options);
  for (int line : simulated.unsolved_lines)
    fmt::print(stderr, "quellar: warning: {}:{}: the module could not solve this point\n", simulated.path, line);
  std::string out = CsvLine(simulated.header);
  for (const std::vector<std::string>& row : simulated.rows) out += CsvLine(row);
  if (options.out_dir.empty()) {
    fmt::print("{}", out);
  } else {
    WriteOutputs(options.out_dir, {{"data.csv", out}});
    const size_t unsolved = simulated.unsolved_lines.size();
    fmt::print("wrote {} simulated points to {}/data.csv{}\n", simulated.rows.size(), options.out_dir,
               unsolved ? fmt::format(" ({} not solved)", unsolved) : "");
  }
  return kExitSuccess;
}

}  // namespace qcli
