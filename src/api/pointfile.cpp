// The point file: one 844-byte record per data point, no header, little-endian.
//
// Every open, read, write and close is checked and a failure is the input/output error,
// whose message names the file and says why. The file is closed on every path. A rewrite
// writes a new file beside the old one and renames it into place, so that a rewrite that
// fails leaves the previous file as it was.
#include "api/pointfile.h"

#include "api/blocks.h"
#include "core/failure.h"
#include "core/state.h"
#include "platform/fpenv.h"
#include "platform/strings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quellar {
namespace {

constexpr size_t kRecordSize = QUELLAR_POINT_RECORD_SIZE;

// A FILE that is closed whatever way its scope is left.
struct FileCloser {
  FILE* file = nullptr;
  ~FileCloser() {
    if (file != nullptr) std::fclose(file);
  }
};

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

std::string Reason(int err) { return err != 0 ? std::string(std::strerror(err)) : std::string("unknown reason"); }

std::string FileNameOf(const Text& name) {
  std::string utf8 = ToUtf8(name);
  if (utf8.find('\0') != std::string::npos)
    RaiseInputOutput("point file name " + Quoted(utf8) + " contains a zero character");
  return utf8;
}

std::string PointText(long k) { return "point " + std::to_string(k); }

void FillPoint(long k) {
  DataPoint& point = Points[k];
  const unsigned char* rec = PointRecordBuffer;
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
  unsigned char* rec = PointRecordBuffer;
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

void ReadPointFile(const Text& name) {
  std::string path = FileNameOf(name);
  FileCloser in;
  in.file = std::fopen(path.c_str(), "rb");
  if (in.file == nullptr) RaiseInputOutput("cannot open point file " + Quoted(path) + ": " + Reason(errno));
  LastPointFile = path;
  HaveLastPointFile = true;

  for (long k = 1; k <= BasicData.NData; ++k) {
    errno = 0;
    size_t got = std::fread(PointRecordBuffer, 1, kRecordSize, in.file);
    if (got != kRecordSize) {
      if (std::ferror(in.file))
        RaiseInputOutput("cannot read record " + std::to_string(k) + " of point file " + Quoted(path) + ": " +
                         Reason(errno));
      RaiseInputOutput("point file " + Quoted(path) + " is short: record " + std::to_string(k) + " of " +
                       std::to_string(BasicData.NData) + " is " + (got == 0 ? "missing" : "incomplete (" + std::to_string(got) + " bytes)"));
    }
    if (k > kMaxPoints)
      RaiseRange("NData = " + std::to_string(BasicData.NData) + " exceeds " + std::to_string(kMaxPoints));
    FillPoint(k);
  }

  FILE* f = in.file;
  in.file = nullptr;
  if (std::fclose(f) != 0) RaiseInputOutput("cannot close point file " + Quoted(path) + ": " + Reason(errno));
}

void RewritePointFile(const Text& name) {
  std::string path = FileNameOf(name);
  LastPointFile = path;
  HaveLastPointFile = true;

  // The new file is written beside the old one, with the old one's permissions.
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) RaiseInputOutput("cannot create a new point file beside " + Quoted(path) + ": " + Reason(errno));
  struct stat old_stat;
  if (stat(path.c_str(), &old_stat) == 0)
    (void)fchmod(fd, old_stat.st_mode & 07777);
  else
    (void)fchmod(fd, 0644);

  FileCloser out;
  out.file = fdopen(fd, "wb");
  if (out.file == nullptr) {
    int err = errno;
    close(fd);
    unlink(temp.c_str());
    RaiseInputOutput("cannot write point file " + Quoted(path) + ": " + Reason(err));
  }

  try {
    for (long k = 1; k <= BasicData.NData; ++k) {
      FillRecord(k);
      errno = 0;
      if (std::fwrite(PointRecordBuffer, 1, kRecordSize, out.file) != kRecordSize)
        RaiseInputOutput("cannot write record " + std::to_string(k) + " of point file " + Quoted(path) + ": " +
                         Reason(errno));
    }
    FILE* f = out.file;
    out.file = nullptr;
    errno = 0;
    if (std::fclose(f) != 0) RaiseInputOutput("cannot write point file " + Quoted(path) + ": " + Reason(errno));
    if (std::rename(temp.c_str(), path.c_str()) != 0)
      RaiseInputOutput("cannot replace point file " + Quoted(path) + ": " + Reason(errno));
  } catch (...) {
    unlink(temp.c_str());  // the new file is closed as `out` goes
    throw;
  }
}

void DeletePointFile() {
  if (HaveLastPointFile) (void)std::remove(LastPointFile.c_str());
}

}  // namespace quellar
