#include "base/temporary_directory.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace qcli {
namespace {

namespace fs = std::filesystem;

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

std::set<std::string>& Registry() {
  static std::set<std::string> directories;
  return directories;
}

sigset_t CleanupSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The thread that waits for the signals: it removes the directories, then lets the signal
// take its default effect, so that the program ends as the signal ends it.
void WaitForSignals() {
  const sigset_t set = CleanupSignals();
  int sig = 0;
  if (sigwait(&set, &sig) != 0) return;
  // The registry stays locked until the signal has ended the program: a thread waiting to
  // make a new directory would otherwise make it between the cleanup and the end.
  std::lock_guard<std::mutex> hold(RegistryLock());
  // The module may be writing a new point file into one of them meanwhile (the fit goes on
  // until the signal is raised): a directory that a file appeared in while it was emptied
  // is emptied again, until the directory itself is gone, after which nothing can be
  // written into it.
  for (const std::string& dir : Registry()) {
    std::error_code ec;
    for (int attempt = 0; attempt < 10000 && fs::exists(dir, ec); ++attempt) fs::remove_all(dir, ec);
  }
  Registry().clear();
  signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
}

}  // namespace

TemporaryDirectory::TemporaryDirectory(std::string pattern) : path_(std::move(pattern)) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  made_ = mkdtemp(path_.data()) != nullptr;
  if (made_) Registry().insert(path_);
}

TemporaryDirectory::~TemporaryDirectory() {
  if (!made_) return;
  std::lock_guard<std::mutex> hold(RegistryLock());
  std::error_code ec;
  fs::remove_all(path_, ec);
  Registry().erase(path_);
}

void RemoveTemporaryDirectoriesOnSignals() {
  const sigset_t set = CleanupSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(WaitForSignals).detach();
}

}  // namespace qcli
