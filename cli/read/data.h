// The data file (CSV): one row per data point, columns mapped to the module's P1..P6,
// D1..D12 and replicate observations through the model file.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/limits.h"
#include "read/csv.h"
#include "read/model_file.h"

namespace qcli {

// One data point as the point file carries it.
struct Point {
  int line = 0;    // line of the data file
  char use = 'Y';  // selection code: Y, N, 1-9, A-L
  std::array<double, kMaxConditions> conditions{};
  std::array<double, kMaxSpecies> data{};
  std::array<int, kMaxOutputs> count{};                                  // observations per output
  std::array<std::array<double, kMaxReplicates>, kMaxOutputs> obs{};     // observations per output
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
};

// The data file of a model: `option` (from the command line) when given, else the model
// file's [data] file; an error when neither names one.
std::string DataPath(const ModelFile& model, const std::string& option);

// Reads the data file of a model. With `observations_required`, every output's replicate
// columns must be present (fit); without, missing ones are simply unobserved (simulate).
DataSet ReadData(const ModelFile& model, const std::string& path, bool observations_required);

// The values of the model file's [plot] x column, read as the data columns are; a column that
// is not there, or a cell of it that holds no number, is an error. Empty when [plot] x names no
// column, or the column of a species datum or a condition: the points hold those.
std::vector<double> ReadPlotColumn(const ModelFile& model, const DataSet& data);

// Index of a header column, -1 when absent.
int ColumnIndex(const std::vector<std::string>& header, const std::string& name);

}  // namespace qcli
