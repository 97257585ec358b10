// The model file (TOML): the model text, species, parameters, conditions, outputs, the four
// numerical settings of the module, the data file with its column mapping, and the plot.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/engine.h"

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
  std::string minimum;   // optional formula of a lower bound (trust-region engine)
  std::string equal_to;  // optional formula the parameter is tied to
  bool log10 = false;    // scale = "log10": fitted as the decimal logarithm of its value
  bool constant = false; // constant = true: an equilibrium constant, reported with its log10 too
  // The bounds as numbers, for the trust-region engine: the constant formulas `minimum` and
  // `maximum` evaluated; -infinity and +infinity where there is none.
  double lower = -std::numeric_limits<double>::infinity();
  double upper = std::numeric_limits<double>::infinity();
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
  std::string sigma;                 // data column of the observations' standard deviation; empty: none
};

// A named complex: its concentration at every point, computed by the program from the solved
// free values (a formula of F, A, D and P such as "A1*F1*F2"); no output, no data column.
struct ComplexSpec {
  std::string label;
  std::string formula;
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
  std::vector<ComplexSpec> complexes;
  Settings settings;
  std::string data_file;            // resolved path, empty when the model file names none
  std::string use_column = "use";   // selection column of the data file
  std::string plot_x;               // column or formula plotted on the x axis; empty: chosen from the data
  std::string plot_x_label;         // the x axis' label; empty: from the column or formula
  bool plot_x_log = false;          // a logarithmic x axis
  int speciation_fraction_of = 0;   // speciation.svg as fractions of this species' total (from 1); 0: values
};

// Reads and checks a model file for a fit with `engine`. Every problem is a UserError naming
// the file, the line and the key, or the formula. The module's engine takes neither minima nor
// sigma columns, and needs a positive start for every adjustable parameter (it fits a log10
// parameter's value itself); the trust region takes any start within the bounds.
ModelFile ReadModelFile(const std::string& path, Engine engine);

// Whether any observation is weighted by a sigma column.
bool HasSigma(const ModelFile& model);

// The names of the module (A3, D1, F2, P1) that a sound formula uses, as (kind letter, index),
// read as the module reads them (blanks do not separate); none for a formula with a fault.
std::vector<std::pair<char, int>> FormulaNames(const std::string& formula);

}  // namespace qcli
