// The point file: one 844-byte record per point, no header, little-endian.
//
// The file is read whole into one buffer, and written whole from it: a rewrite fills the
// buffer and replaces the file in one write through a new file beside it, renamed over it
// (platform/files.h), so that a rewrite that fails leaves the previous file as it was and a
// host never finds a part of one. A model holds the advisory lock on its point file from its
// reading to Fin, so that a second model (of another process, or of another copy of the
// library) that names the same file is refused rather than mixed with the first.
#include "api/pointfile.h"

#include "api/blocks.h"
#include "core/failure.h"
#include "core/state.h"
#include "platform/files.h"
#include "platform/fpenv.h"

#include <cstring>
#include <string>

namespace quellar {
namespace {

constexpr size_t kRecordSize = QUELLAR_POINT_RECORD_SIZE;

unsigned char* RecordOf(long k) { return PointFileBuffer + static_cast<size_t>(k - 1) * kRecordSize; }

std::string PointText(long k) { return "point " + std::to_string(k); }

void RequireNonNegativeCount() {
  if (BasicData.NData < 0) RaiseRange("NData = " + std::to_string(BasicData.NData) + " is negative");
}

void FillPoint(long k) {
  DataPoint& point = Points[k];
  const unsigned char* rec = RecordOf(k);
  // A point starts its model as at load: nothing of what an earlier model computed at this
  // place of the table (its verdict, free values, outputs) is carried over.
  point = DataPoint{};

  int16_t use = ReadField<int16_t>(rec, QF_USE);
  if (use < 0 || use > 255)
    RaiseRange(PointText(k) + ": selection code " + std::to_string(use) + " outside 0..255");
  point.Use = static_cast<uint8_t>(use);

  for (long n = 1; n <= BasicData.NParametres; ++n) {
    if (n > kMaxConditions)
      RaiseRange("NParametres = " + std::to_string(BasicData.NParametres) + " exceeds " +
                 std::to_string(kMaxConditions) + " (" + PointText(k) + ")");
    point.Conditions[n] = ReadReal(rec, QF_CONDITION_AT(n));
  }
  for (long s = 1; s <= BasicData.NEspeces; ++s) {
    if (s > kMaxSpecies)
      RaiseRange("NEspeces = " + std::to_string(BasicData.NEspeces) + " exceeds " + std::to_string(kMaxSpecies) +
                 " (" + PointText(k) + ")");
    point.Data[s] = ReadReal(rec, QF_DATA_AT(s));
  }
  for (long o = 1; o <= BasicData.NSorties; ++o) {
    if (o > kMaxOutputs)
      RaiseRange("NSorties = " + std::to_string(BasicData.NSorties) + " exceeds " + std::to_string(kMaxOutputs) +
                 " (" + PointText(k) + ")");
    int16_t count = ReadField<int16_t>(rec, QF_REPLICATE_COUNT_AT(o));
    if (count < 0 || count > 255)
      RaiseRange(PointText(k) + ", output " + std::to_string(o) + ": replicate count " + std::to_string(count) +
                 " outside 0..255");
    point.ReplicateCount[o] = static_cast<uint8_t>(count);
    for (long r = 1; r <= count; ++r) {
      if (r > kMaxReplicates)
        RaiseRange(PointText(k) + ", output " + std::to_string(o) + ": replicate count " + std::to_string(count) +
                   " exceeds " + std::to_string(kMaxReplicates));
      point.Replicate[o][r] = ReadReal(rec, QF_REPLICATE_AT(o, r));
    }
  }
}

void FillRecord(long k) {
  const DataPoint& point = Points[k];
  unsigned char* rec = RecordOf(k);
  std::memset(rec, 0, kRecordSize);

  WriteField<int16_t>(rec, QF_USE, static_cast<int16_t>(point.Use));
  WriteField<int16_t>(rec, QF_SOLVED, point.Solved);
  for (long n = 1; n <= BasicData.NParametres; ++n)
    WriteReal(rec, QF_CONDITION_AT(n), point.Conditions[n]);
  for (long s = 1; s <= BasicData.NEspeces; ++s)
    WriteReal(rec, QF_DATA_AT(s), point.Data[s]);
  for (long o = 1; o <= BasicData.NSorties; ++o) {
    uint8_t count = point.ReplicateCount[o];
    WriteField<int16_t>(rec, QF_REPLICATE_COUNT_AT(o), static_cast<int16_t>(count));
    for (long r = 1; r <= count; ++r)
      WriteReal(rec, QF_REPLICATE_AT(o, r), point.Replicate[o][r]);
    WriteReal(rec, QF_COMPUTED_AT(o), point.Computed[o]);
  }
  CheckFaults((PointText(k) + " of the point file (a value too large for a double)").c_str());
}

}  // namespace

// The records are read at once, up to one beyond the table (whose presence is the range
// error of a count above it, after a short file's input/output error).
void ReadPointFile(const Text& name) {
  RequireNonNegativeCount();
  const std::string quoted = QuotedFileName(name);
  CloseFile(PointFileLock);  // the model before this one is over
  FileHandle file = OpenLocked(name);
  LastPointFile = name;
  HaveLastPointFile = true;
  try {
    const long records = BasicData.NData < kMaxPoints + 1 ? BasicData.NData : kMaxPoints + 1;
    const size_t got = ReadFromStart(file, name, PointFileBuffer, static_cast<size_t>(records) * kRecordSize);
    for (long k = 1; k <= BasicData.NData; ++k) {
      const size_t end = static_cast<size_t>(k) * kRecordSize;
      if (got < end) {
        const size_t part = got + kRecordSize - end;
        RaiseInputOutput("point file " + quoted + " is short: record " + std::to_string(k) + " of " +
                         std::to_string(BasicData.NData) + " is " +
                         (got <= end - kRecordSize ? "missing" : "incomplete (" + std::to_string(part) + " bytes)"));
      }
      if (k > kMaxPoints)
        RaiseRange("NData = " + std::to_string(BasicData.NData) + " exceeds " + std::to_string(kMaxPoints));
      FillPoint(k);
    }
  } catch (...) {
    CloseFile(file);
    throw;
  }
  PointFileLock = file;
}

void RewritePointFile(const Text& name) {
  RequireNonNegativeCount();
  QuotedFileName(name);  // a name no file can have
  LastPointFile = name;
  HaveLastPointFile = true;
  if (BasicData.NData > kMaxPoints)
    RaiseRange("NData = " + std::to_string(BasicData.NData) + " exceeds " + std::to_string(kMaxPoints));
  for (long k = 1; k <= BasicData.NData; ++k) FillRecord(k);
  ReplaceWholeFile(name, PointFileBuffer, static_cast<size_t>(BasicData.NData) * kRecordSize, PointFileLock);
}

void DeletePointFile() {
  if (HaveLastPointFile)
    DeleteLockedFile(LastPointFile, PointFileLock);
  else
    CloseFile(PointFileLock);
}

namespace {
// The lock goes with the library: a host that unloads it while a model still holds its point
// file (no Fin) can load it again, or another copy, and use the file.
struct ReleaseAtUnload {
  ~ReleaseAtUnload() { CloseFile(PointFileLock); }
} release_at_unload;
}  // namespace

void ReleasePointFile() {
  CloseFile(PointFileLock);
  LastPointFile.clear();
  HaveLastPointFile = false;
}

}  // namespace quellar
