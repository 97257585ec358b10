// The directories the program makes for itself (the point file's, the staging of the output
// files). Each is removed when its owner goes out of scope, and also when the program is
// interrupted (SIGINT, SIGTERM, SIGHUP): then every one that exists is removed before the
// program ends by that signal.
#pragma once

#include <string>

namespace qcli {

// A new directory made from `pattern` (a path ending in "XXXXXX", as mkdtemp takes it) and
// removed, with everything in it, on destruction. It is made and known to the signal thread
// in one step, so that no signal finds it made and not yet known.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(std::string pattern);
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  bool made() const { return made_; }
  // The directory's path; the pattern when it could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool made_ = false;
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and in every thread it starts
// later, and starts the thread that waits for them: when one comes, it removes every
// TemporaryDirectory that exists and ends the program by that signal. Call it once, at the
// start of main, before any other thread exists.
void RemoveTemporaryDirectoriesOnSignals();

}  // namespace qcli
