// Handles of the parent's threads, kept in a process made by fork (platform/forked_threads.h).
#include "platform/forked_threads.h"

#include <vector>

namespace quellar {

void SetAside(std::thread& handle) {
  if (!handle.joinable()) return;
  // Never freed: the handles live as long as the process, and a leak check still reaches them.
  static std::vector<std::thread>& kept = *new std::vector<std::thread>;
  kept.push_back(std::move(handle));
}

}  // namespace quellar
