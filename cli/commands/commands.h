// The commands of quellar, one file each: each reads and checks its input, runs the module,
// collects the results and writes them. A bad input or a failed step is a UserError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/engine.h"

namespace qcli {

// Exit status of the program.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitError = 1;         // bad input or a failed step; nothing written
inline constexpr int kExitUsage = 2;         // bad command line
inline constexpr int kExitNotConverged = 3;  // iteration limit reached; the report and files are written

struct FitOptions {
  Engine engine = Engine::kTrustRegion;
  int threads = 0;        // of the model primitives (0: the module's default)
  std::string model_path;
  std::string data_path;  // "": the model file's [data] file
  std::string out_dir;    // "": no files
  int max_iterations = 100;
  bool quiet = false;
  bool json = false;
  std::string trace_path;  // "": no trace
  int monte_carlo = 0;     // Monte Carlo draws (trust region); 0: none
  uint64_t seed = 1;       // of the draws
  bool bootstrap = false;  // draws resample the residuals instead of Gaussian noise
};

struct SimulateOptions {
  Engine engine = Engine::kTrustRegion;
  std::string model_path;
  std::string data_path;
  std::string out_dir;
  double noise = 0;  // standard deviation of the Gaussian noise
  uint64_t seed = 1;
  std::vector<double> values;  // the parameters' values to compute at; empty: the model file's
};

// What simulate computed: the data file's header (with the replicate columns it lacked) and its
// rows with the observations computed (and noisy), and the lines of the points not solved.
struct SimulatedData {
  std::string path;  // of the data file
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<int> unsolved_lines;
};

// quellar fit: the report on standard output (or report.json with `json`), the four files in
// `out_dir`. Returns kExitSuccess, or kExitNotConverged.
int RunFit(const FitOptions& options);
// quellar check: what the module made of the model's formulas, read for `engine`.
int RunCheck(const std::string& model_path, Engine engine);
// quellar simulate: the data file again with computed (and noisy) observations.
int RunSimulate(const SimulateOptions& options);
// The computation of quellar simulate, without printing or writing.
SimulatedData Simulate(const SimulateOptions& options);

}  // namespace qcli
