// A host process whose locale writes and reads numbers with a decimal comma, for the scope of
// a test. The installed locales are tried first; on Linux, when none is installed, one is
// made with localedef in a private directory that LOCPATH names (which needs the locale
// sources of Debian's "locales" package). `active()` says whether one is in force, and
// `why_not()` why not.
#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace qtest {

class CommaLocale {
 public:
  CommaLocale() {
#ifdef _WIN32
    const char* const names[] = {"French_France.1252", "fr-FR", "German_Germany.1252", "de-DE", "French"};
#else
    const char* const names[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "fr_FR.utf8", "de_DE", "fr_FR"};
#endif
    for (const char* name : names)
      if (Use(name)) return;
#ifndef _WIN32
    MakeOne();
#else
    why_not_ = "no locale with a decimal comma is known to this C runtime";
#endif
  }
  ~CommaLocale() {
    std::setlocale(LC_ALL, "C");
#ifndef _WIN32
    if (!made_.empty()) {
      if (had_locpath_)
        ::setenv("LOCPATH", old_locpath_.c_str(), 1);
      else
        ::unsetenv("LOCPATH");
      std::error_code ec;
      std::filesystem::remove_all(made_, ec);
    }
#endif
  }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  bool active() const { return active_; }
  const std::string& why_not() const { return why_not_; }

 private:
  bool Use(const char* name) {
    if (std::setlocale(LC_ALL, name) == nullptr) return false;
    const std::lconv* conv = std::localeconv();
    active_ = conv != nullptr && std::string(conv->decimal_point) == ",";
    if (!active_) std::setlocale(LC_ALL, "C");
    return active_;
  }

#ifndef _WIN32
  void MakeOne() {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec) / ("quellar-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir, ec);
    made_ = dir.string();
    const std::string command = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    (void)status;  // localedef warns (exit 1) and still writes a usable locale
    if (const char* old = std::getenv("LOCPATH"); old != nullptr) {
      had_locpath_ = true;
      old_locpath_ = old;
    }
    ::setenv("LOCPATH", made_.c_str(), 1);
    if (Use("de_DE.UTF-8")) return;
    why_not_ = "no locale with a decimal comma is installed, and localedef could not make de_DE.UTF-8 "
               "(Debian's package \"locales\" holds its sources)";
  }
  std::string made_;
  bool had_locpath_ = false;
  std::string old_locpath_;
#endif

  bool active_ = false;
  std::string why_not_;
};

}  // namespace qtest
