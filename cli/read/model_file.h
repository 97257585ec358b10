// The model file (TOML): the model text, species, parameters, conditions, outputs, the four
// numerical settings of the module, the data file with its column mapping, and the plot.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qcli {

struct SpeciesSpec {
  std::string label;
  std::string total;    // formula of the species' total at a point
  std::string maximum;  // optional formula of the bound of the free variable
  std::string column;   // data column holding the species' datum D<s>; empty: none
  bool column_given = false;
};

struct ParameterSpec {
  std::string label;
  double value = 0;
  bool adjustable = true;
  std::string maximum;   // optional formula of an upper bound
  std::string equal_to;  // optional formula the parameter is tied to
};

struct ConditionSpec {
  std::string label;
  std::string column;
};

struct OutputSpec {
  std::string label;
  std::string formula;
  int replicates = 1;                // declared replicate count
  std::vector<std::string> columns;  // data columns of the replicate observations
};

// The module's numerical settings, with the program's defaults.
struct Settings {
  double weight_exponent = 0.0;      // weights mean^-e; 0 weighs every observation 1
  double solve_tolerance = 1e-12;    // per-point solver: relative residual norm per species
  double damping = 0.001;            // diagonal of the parameter system times 1 + damping
  double relative_tolerance = 1e-12; // converged when the sum of squared relative changes is below
};

struct ModelFile {
  std::string path;       // as given on the command line
  std::string directory;  // of the model file, for the data file's relative name
  std::string title;
  std::string model;
  std::vector<SpeciesSpec> species;
  std::vector<ParameterSpec> parameters;
  std::vector<ConditionSpec> conditions;
  std::vector<OutputSpec> outputs;
  Settings settings;
  std::string data_file;            // resolved path, empty when the model file names none
  std::string use_column = "use";   // selection column of the data file
  std::string plot_x;               // column or formula plotted on the x axis; empty: chosen from the data
  std::string plot_x_label;         // the x axis' label; empty: from the column or formula
  bool plot_x_log = false;          // a logarithmic x axis
};

// Reads and checks a model file. Every problem is a UserError naming the file, the line and
// the key, or the formula.
ModelFile ReadModelFile(const std::string& path);

// The names of the module (A3, D1, F2, P1) that a sound formula uses, as (kind letter, index),
// read as the module reads them (blanks do not separate); none for a formula with a fault.
std::vector<std::pair<char, int>> FormulaNames(const std::string& formula);

}  // namespace qcli
