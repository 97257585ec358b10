// The data file (CSV): one row per data point, columns mapped to the module's P1..P6,
// D1..D12 and replicate observations through the model file.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/limits.h"
#include "read/csv.h"
#include "read/model_file.h"
#include "read/point_formula.h"

namespace qcli {

// One data point as the point file carries it.
struct Point {
  int line = 0;    // line of the data file
  char use = 'Y';  // selection code: Y, N, 1-9, A-L
  std::array<double, kMaxConditions> conditions{};
  std::array<double, kMaxSpecies> data{};
  std::array<int, kMaxOutputs> count{};                                  // observations per output
  std::array<std::array<double, kMaxReplicates>, kMaxOutputs> obs{};     // observations per output
  std::array<double, kMaxOutputs> sigma{};  // standard deviation of each observation of an output; 0: none
  std::array<double, kMaxOutputs> computed{};                            // from the module's point file
  bool solved = false;
};

// Species whose datum a selection code searches for (0 for Y and N).
int DatumSpecies(char use);

struct DataSet {
  std::string path;
  std::vector<std::string> header;
  std::vector<CsvRow> rows;  // the data rows as read (header excluded)
  std::vector<Point> points;
  int use_index = -1;                          // column of the selection code, -1 when absent
  std::vector<int> species_index;              // column of D<s>, -1 when none
  std::vector<int> condition_index;            // column of P<n>
  std::vector<std::vector<int>> output_index;  // columns of the replicates of each output, -1 when absent
  std::vector<int> sigma_index;                // column of each output's sigma, -1 when none
};

// The data file of a model: `option` (from the command line) when given, else the model
// file's [data] file; an error when neither names one.
std::string DataPath(const ModelFile& model, const std::string& option);

// Reads the data file of a model. With `observations_required`, every output's replicate
// columns must be present (fit), and so must its sigma column when it has one, holding a positive
// number at every fitted point where the output is observed; without, missing ones are simply
// unobserved (simulate).
DataSet ReadData(const ModelFile& model, const std::string& path, bool observations_required);

// What the model file's [plot] x names, as the data file gives it meaning: a column of the file
// (a species' datum, a condition, or a column the model does not use), or else a formula of the
// species data and conditions (D1..D12, P1..P6) that the program evaluates at every point.
struct PlotX {
  enum class Kind { kChosen, kSpecies, kCondition, kColumn, kFormula };
  Kind kind = Kind::kChosen;   // kChosen: no [plot] x; the plot chooses
  size_t index = 0;            // kSpecies, kCondition: the species or condition, from 0
  std::vector<double> column;  // kColumn: the column's value at each point
  PointFormula formula;        // kFormula
};

// [plot] x read against the data file. A column that is neither a datum nor a condition is read
// as the data columns are; a cell of it that holds no number is an error, and so is an x that
// is neither a column nor a formula, or a formula naming a datum without a column.
PlotX ReadPlotX(const ModelFile& model, const DataSet& data);

// Index of a header column, -1 when absent.
int ColumnIndex(const std::vector<std::string>& header, const std::string& name);

}  // namespace qcli
