// One model's life in the calculation module, driven as any host would drive it: the blocks
// are built byte by byte at the offsets of quellar.h, the point file lives in a private
// temporary directory that is removed afterwards, and the four entry points are called in
// order (Calcul_initial, Changement_parametres, Calcul_final, Fin).
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/limits.h"
#include "base/temporary_directory.h"
#include "quellar.h"
#include "read/data.h"
#include "read/model_file.h"

namespace qcli {

// Display forms of the prepared formulas, as the module returns them.
struct PreparedTexts {
  std::string model;
  std::vector<std::string> species_total, species_maximum, species_derivative;
  std::vector<std::string> parameter_maximum, parameter_equal_to;
  std::vector<std::string> outputs;
};

// What the call record reports.
struct RecordStatistics {
  double residual_variance = 0, pure_error_variance = 0, determination = 0;
  int freedom_fit = 0, freedom_replicates = 0;
  bool all_solved = false, converged = false;
  int status = 0;
};

class ModuleRun {
 public:
  // Writes the point file of `points` into a fresh private directory and builds the blocks.
  ModuleRun(const ModelFile& model, const std::vector<Point>& points);
  ~ModuleRun();
  ModuleRun(const ModuleRun&) = delete;
  ModuleRun& operator=(const ModuleRun&) = delete;

  // Calcul_initial. Returns the module's Status (0: success). A failed call is a UserError.
  int Initial();
  // One Changement_parametres with Iterate true.
  void Step();
  // Calcul_final.
  void Final();
  // Fin; also run by the destructor when the model is still loaded.
  void Release();

  PreparedTexts Texts() const;
  RecordStatistics Statistics() const;
  double Value(int p) const;  // p from 1
  double SD(int p) const;
  bool Adjustable(int p) const;
  // The points as the module last rewrote the point file.
  std::vector<Point> ReadPoints() const;

  // The last failure of the module, "" after a completed call, and where it happened.
  std::string failure;
  QuellarFailure failure_info{};

  // When set, every call of the module appends what it returned to this file: the return
  // code and failure text, every field of the call record, the texts and numbers of the
  // blocks (reals as the bits of their doubles) and a checksum of the point file. Two builds
  // that compute the same give the same trace, byte for byte.
  std::FILE* trace = nullptr;

 private:
  void MakeDirectory();
  void FillBlocks();
  void CheckCall(int rc, const char* entry);
  void Trace(int rc, const char* entry) const;

  const ModelFile& model_;
  std::vector<Point> points_;
  std::unique_ptr<TemporaryDirectory> directory_;
  std::string point_file_;
  bool loaded_ = false;
  alignas(16) std::array<unsigned char, QUELLAR_CALL_RECORD_SIZE> record_{};
  alignas(16) std::array<unsigned char, QUELLAR_PARAMETER_BLOCK_SIZE> parameters_{};
  Variant model_slot_{};
  std::array<Variant, QUELLAR_SPECIES_BLOCK_SIZE / sizeof(Variant)> species_{};
};

}  // namespace qcli
