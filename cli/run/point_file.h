// The point file: one record of QUELLAR_POINT_RECORD_SIZE bytes per data point, no header.
// The program writes the points before Calcul_initial and reads back what the module computed.
#pragma once

#include <string>
#include <vector>

#include "read/data.h"
#include "read/model_file.h"

namespace qcli {

// Writes `points` with the model's counts of conditions, species and outputs.
void WritePointFile(const std::string& path, const std::vector<Point>& points, const ModelFile& model);

// `points` as the module last rewrote them: each one's verdict (solved), its species data
// (a searched datum is filled in) and its computed outputs.
std::vector<Point> ReadPointFile(const std::string& path, const std::vector<Point>& points, const ModelFile& model);

}  // namespace qcli
