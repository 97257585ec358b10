/*
 * Writes the points into fixed-size binary records for the module, one record per point in order.
 * After a call, it reads the records back in the same order, replacing only what the module
 * rewrote.
 */
#include "run/point_file.h"

#include <fmt/format.h>

#include <array>
#include <fstream>

#include "base/user_error.h"
#include "quellar.h"
#include "run/blocks.h"

namespace qcli {

using PointRecord = std::array<unsigned char, QUELLAR_POINT_RECORD_SIZE>;

void WritePointFile(const std::string& path, const std::vector<Point>& points, const ModelFile& model) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) Fail(fmt::format("cannot create the point file {}", path));
  PointRecord rec{};
  for (const Point& p : points) {
    // The record is zeroed for each point, so unused conditions, species, outputs and replicates
    // are written as 0.
    rec.fill(0);
    unsigned char* r = rec.data();
    // Casting through unsigned char keeps a use byte above 127 positive in the 16-bit field.
    Put<int16_t>(r, QF_USE, static_cast<int16_t>(static_cast<unsigned char>(p.use)));
    Put<int16_t>(r, QF_SOLVED, 0);
    for (size_t n = 1; n <= model.conditions.size(); ++n) Put<double>(r, QF_CONDITION_AT(n), p.conditions[n - 1]);
    for (size_t s = 1; s <= model.species.size(); ++s) Put<double>(r, QF_DATA_AT(s), p.data[s - 1]);
    for (size_t o = 1; o <= model.outputs.size(); ++o) {
      const int count = p.count[o - 1];
      Put<int16_t>(r, QF_REPLICATE_COUNT_AT(o), static_cast<int16_t>(count));
      // Only the point's `count` replicates are written; the rest stay 0.
      for (size_t k = 1; k <= static_cast<size_t>(count); ++k) Put<double>(r, QF_REPLICATE_AT(o, k), p.obs[o - 1][k - 1]);
    }
    out.write(reinterpret_cast<const char*>(r), static_cast<std::streamsize>(rec.size()));
  }
  // The stream is closed before it is checked, so a failure while flushing is also reported.
  out.close();
  if (!out) Fail(fmt::format("cannot write the point file {}", path));
}

std::vector<Point> ReadPointFile(const std::string& path, const std::vector<Point>& points, const ModelFile& model) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(fmt::format("cannot read back the point file {}", path));
  // Only `solved`, `data` and `computed` are replaced; every other field is kept from `points`.
  std::vector<Point> out = points;
  PointRecord rec{};
  for (Point& p : out) {
    // Fewer records than points is a failure; bytes after the last needed record are ignored.
    if (!in.read(reinterpret_cast<char*>(rec.data()), static_cast<std::streamsize>(rec.size())))
      Fail(fmt::format("the module's point file {} is short", path));
    const unsigned char* r = rec.data();
    p.solved = Get<int16_t>(r, QF_SOLVED) != 0;
    for (size_t s = 1; s <= model.species.size(); ++s) p.data[s - 1] = Get<double>(r, QF_DATA_AT(s));
    for (size_t o = 1; o <= model.outputs.size(); ++o) p.computed[o - 1] = Get<double>(r, QF_COMPUTED_AT(o));
  }
  return out;
}

}  // namespace qcli
