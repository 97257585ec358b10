// The files of the host, on Linux (POSIX calls on the UTF-8 name) and on Windows (the wide
// calls of kernel32 on the UTF-16 name).
#include "platform/files.h"

#include "core/failure.h"
#include "platform/forked_threads.h"
#include "platform/strings.h"
#include "quellar.h"

#include <cerrno>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>
#endif

namespace quellar {
namespace {

// A handle that is closed whatever way its scope is left, unless it is released.
struct HandleCloser {
  FileHandle file = kNoFile;
  ~HandleCloser() { CloseFile(file); }
  FileHandle Release() {
    FileHandle f = file;
    file = kNoFile;
    return f;
  }
};

// A lock that another handle holds, and the name it was checked against, are looked at
// again this many times when the name comes to mean another file meanwhile.
constexpr int kLockAttempts = 8;

[[noreturn]] void RaiseInUse(const Text& name) {
  RaiseInputOutput("point file " + QuotedFileName(name) +
                   " is in use by another model (a point file serves one model at a time)");
}

#ifdef _WIN32

// ---- Windows ------------------------------------------------------------------------------

std::wstring Wide(const Text& name) {
  QuotedFileName(name);  // refuses a zero character
  return std::wstring(name.begin(), name.end());
}

// The reason of the last failure, in the words the C library of Linux uses for the common ones.
std::string Reason() {
  const DWORD code = GetLastError();
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    default:
      return "system error " + std::to_string(code);
  }
}

HANDLE H(FileHandle f) { return reinterpret_cast<HANDLE>(f); }
FileHandle F(HANDLE h) { return reinterpret_cast<FileHandle>(h); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The lock: one byte far beyond any end of file, which no read or write of the data meets.
bool TryLock(HANDLE h) {
  OVERLAPPED at{};
  at.Offset = 0;
  at.OffsetHigh = 0x7FFFFFFF;
  return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!GetFileInformationByHandle(a, &ia) || !GetFileInformationByHandle(b, &ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

// Whether the name still means the file of `h`.
bool NameStillMeans(const std::wstring& wide, HANDLE h) {
  HANDLE again = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (again == INVALID_HANDLE_VALUE) return false;
  const bool same = SameFile(h, again);
  CloseHandle(again);
  return same;
}

#else

// ---- Linux ----------------------------------------------------------------------------------

std::string Path(const Text& name) {
  QuotedFileName(name);  // refuses a zero character
  return ToUtf8(name);
}

std::string Reason(int err) { return err != 0 ? std::string(std::strerror(err)) : std::string("unknown reason"); }

int D(FileHandle f) { return static_cast<int>(f); }

bool NameStillMeans(const std::string& path, int fd) {
  struct stat by_name, by_handle;
  if (stat(path.c_str(), &by_name) != 0 || fstat(fd, &by_handle) != 0) return false;
  return by_name.st_dev == by_handle.st_dev && by_name.st_ino == by_handle.st_ino;
}

#endif

}  // namespace

std::string QuotedFileName(const Text& name) {
  std::string utf8 = ToUtf8(name);
  if (name.find(u'\0') != Text::npos)
    RaiseInputOutput("point file name \"" + utf8 + "\" contains a zero character");
  return "\"" + utf8 + "\"";
}

#ifdef _WIN32

FileHandle OpenLocked(const Text& name) {
  const std::wstring wide = Wide(name);
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    HandleCloser h;
    HANDLE opened = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
      RaiseInputOutput("cannot open point file " + QuotedFileName(name) + ": " + Reason());
    h.file = F(opened);
    if (!TryLock(opened)) RaiseInUse(name);
    if (NameStillMeans(wide, opened)) return h.Release();
  }
  RaiseInUse(name);
}

size_t ReadFromStart(FileHandle file, const Text& name, unsigned char* buffer, size_t count) {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(H(file), start, nullptr, FILE_BEGIN))
    RaiseInputOutput("cannot read point file " + QuotedFileName(name) + ": " + Reason());
  size_t done = 0;
  while (done < count) {
    const size_t rest = count - done;
    const DWORD ask = rest > 0x40000000u ? 0x40000000u : static_cast<DWORD>(rest);
    DWORD got = 0;
    if (!ReadFile(H(file), buffer + done, ask, &got, nullptr))
      RaiseInputOutput("cannot read record " + std::to_string(done / QUELLAR_POINT_RECORD_SIZE + 1) + " of point file " +
                       QuotedFileName(name) + ": " + Reason());
    if (got == 0) break;
    done += got;
  }
  return done;
}

void ReplaceWholeFile(const Text& name, const unsigned char* bytes, size_t count, FileHandle& lock) {
  const std::wstring wide = Wide(name);
  if (count > 0xFFFFFFFFu) RaiseInputOutput("point file " + QuotedFileName(name) + " would be too large");
  // The new file beside the old one, under a name no other file has.
  std::wstring temp;
  HandleCloser out;
  for (unsigned serial = 0; out.file == kNoFile; ++serial) {
    temp = wide + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()) + L"-" +
           std::to_wstring(serial);
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      out.file = F(h);
    } else if (GetLastError() != ERROR_FILE_EXISTS || serial > 100) {
      RaiseInputOutput("cannot create a new point file beside " + QuotedFileName(name) + ": " + Reason());
    }
  }
  try {
    DWORD written = 0;
    if (!WriteFile(H(out.file), bytes, static_cast<DWORD>(count), &written, nullptr) || written != count)
      RaiseInputOutput("cannot write point file " + QuotedFileName(name) + ": " + Reason());
    if (lock != kNoFile && !TryLock(H(out.file))) RaiseInUse(name);
  } catch (...) {
    CloseFile(out.file);
    DeleteFileW(temp.c_str());
    throw;
  }
  // A file that is open cannot be replaced: the old file's handle goes first (the new file,
  // locked already, holds the lock), and comes back when the old file stays.
  const bool locked = lock != kNoFile;
  CloseFile(lock);
  if (!MoveFileExW(temp.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string why = Reason();
    CloseFile(out.file);
    DeleteFileW(temp.c_str());
    if (locked) {
      try {
        lock = OpenLocked(name);
      } catch (const Abort&) {
        lock = kNoFile;
      }
    }
    RaiseInputOutput("cannot replace point file " + QuotedFileName(name) + ": " + why);
  }
  if (locked) lock = out.Release();
}

void CloseFile(FileHandle& file) {
  if (file != kNoFile) CloseHandle(H(file));
  file = kNoFile;
}

void DeleteFileQuietly(const Text& name) {
  if (name.find(u'\0') != Text::npos) return;
  const std::wstring wide(name.begin(), name.end());
  (void)DeleteFileW(wide.c_str());
}

// An open file cannot be deleted: the handle goes first.
void DeleteLockedFile(const Text& name, FileHandle& lock) {
  CloseFile(lock);
  DeleteFileQuietly(name);
}

void FinishPendingCloses() {}

#else

namespace {

// Closing the last handle of a file that has lost its name (replaced, or deleted) frees the
// file, and first waits until the system has finished writing its pages out: up to some
// milliseconds of every rewrite on a busy disk. Nobody can tell when such a handle closes
// (no name leads to the file, and its lock guards nothing any more), so a thread of its own
// closes these handles, off the host's call. The thread starts at the first handle, and
// ends (after closing every handle left) when the library is unloaded. Where no thread can
// be started, the handle is closed at once.
//
// A process made by fork has no such thread (platform/forked_threads.h). The lock is taken
// around every fork, so that the child's is free; the child closes the handles still waiting
// (they were open in the parent at the fork, so they are open in the child), sets the
// parent's thread aside, and starts a thread of its own at its next handle.
class LateCloser {
 public:
  LateCloser() { pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild); }

  ~LateCloser() {
    {
      std::lock_guard<std::mutex> g(lock_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    for (int fd : handles_) close(fd);
  }

  void Close(int fd) {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (!Started()) {
        close(fd);
        return;
      }
      handles_.push_back(fd);
    }
    wake_.notify_one();
  }

  void Finish() {
    std::unique_lock<std::mutex> held(lock_);
    done_.wait(held, [&] { return handles_.empty() && closing_ == 0; });
  }

 private:
  // Under lock_.
  bool Started() {
    if (thread_.joinable()) return true;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  void Run() {
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
      wake_.wait(held, [&] { return stop_ || !handles_.empty(); });
      if (handles_.empty()) return;  // stop_
      std::vector<int> batch;
      batch.swap(handles_);
      closing_ = batch.size();
      held.unlock();
      for (int fd : batch) close(fd);
      held.lock();
      closing_ = 0;
      done_.notify_all();
    }
  }

  static void BeforeFork();
  static void AfterForkInParent();
  static void AfterForkInChild();

  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::vector<int> handles_;
  size_t closing_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

LateCloser& Closer() {
  static LateCloser closer;
  return closer;
}

void LateCloser::BeforeFork() { Closer().lock_.lock(); }
void LateCloser::AfterForkInParent() { Closer().lock_.unlock(); }
void LateCloser::AfterForkInChild() {
  LateCloser& c = Closer();
  for (int fd : c.handles_) close(fd);
  c.handles_.clear();
  c.closing_ = 0;  // the batch the parent's thread was closing is the parent's business
  // The parent's thread still counts among the waiters of the condition variables, which
  // would never let them go: the child's are made anew over them.
  new (&c.wake_) std::condition_variable;
  new (&c.done_) std::condition_variable;
  SetAside(c.thread_);
  c.lock_.unlock();
}

void CloseLater(FileHandle& file) {
  if (file != kNoFile) Closer().Close(D(file));
  file = kNoFile;
}

}  // namespace

FileHandle OpenLocked(const Text& name) {
  const std::string path = Path(name);
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    HandleCloser h;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) RaiseInputOutput("cannot open point file " + QuotedFileName(name) + ": " + Reason(errno));
    h.file = fd;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) RaiseInUse(name);
      RaiseInputOutput("cannot lock point file " + QuotedFileName(name) + ": " + Reason(errno));
    }
    if (NameStillMeans(path, fd)) return h.Release();
  }
  RaiseInUse(name);
}

size_t ReadFromStart(FileHandle file, const Text& name, unsigned char* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(D(file), buffer + done, count - done, static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseInputOutput("cannot read record " + std::to_string(done / QUELLAR_POINT_RECORD_SIZE + 1) + " of point file " +
                       QuotedFileName(name) + ": " + Reason(errno));
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

void ReplaceWholeFile(const Text& name, const unsigned char* bytes, size_t count, FileHandle& lock) {
  const std::string path = Path(name);
  // The new file is written beside the old one, with the old one's permissions.
  std::string temp = path + ".XXXXXX";
  HandleCloser out;
  out.file = mkostemp(temp.data(), O_CLOEXEC);
  if (out.file < 0) {
    out.file = kNoFile;
    RaiseInputOutput("cannot create a new point file beside " + QuotedFileName(name) + ": " + Reason(errno));
  }
  struct stat old_stat;
  (void)fchmod(D(out.file), stat(path.c_str(), &old_stat) == 0 ? (old_stat.st_mode & 07777) : 0644);
  try {
    size_t done = 0;
    while (done < count) {
      const ssize_t put = write(D(out.file), bytes + done, count - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) RaiseInputOutput("cannot write point file " + QuotedFileName(name) + ": " + Reason(put < 0 ? errno : ENOSPC));
      done += static_cast<size_t>(put);
    }
    if (lock != kNoFile && flock(D(out.file), LOCK_EX | LOCK_NB) != 0) RaiseInUse(name);
    if (std::rename(temp.c_str(), path.c_str()) != 0)
      RaiseInputOutput("cannot replace point file " + QuotedFileName(name) + ": " + Reason(errno));
  } catch (...) {
    CloseFile(out.file);
    unlink(temp.c_str());
    throw;
  }
  if (lock != kNoFile) {
    CloseLater(lock);
    lock = out.Release();
  }
}

void CloseFile(FileHandle& file) {
  if (file != kNoFile) close(D(file));
  file = kNoFile;
}

void DeleteFileQuietly(const Text& name) {
  if (name.find(u'\0') != Text::npos) return;
  (void)std::remove(ToUtf8(name).c_str());
}

// The file loses its name first: its handle then closes off the caller's thread.
void DeleteLockedFile(const Text& name, FileHandle& lock) {
  DeleteFileQuietly(name);
  CloseLater(lock);
}

void FinishPendingCloses() { Closer().Finish(); }

#endif

}  // namespace quellar
