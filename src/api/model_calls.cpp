/*
 * Checks that the model primitives make before they touch the model tables or the host's arrays.
 * Each raises the range error, naming the entry, count or array at fault.
 */
#include "api/model_calls.h"

#include "core/failure.h"

#include <string>

namespace quellar {

void RequireModel(const char* entry) {
  if (!ModelLoaded || !ModelReady)
    RaiseRange(std::string("no model: ") + entry +
               " needs a Calcul_initial that completed with every formula compiled (none yet, the last one"
               " failed or left a formula error, or Fin released it)");
}

void RequireCount(int32_t count, long expected, const char* what) {
  if (count != expected)
    RaiseRange(std::string(what) + " count " + std::to_string(count) + " is not the model's " +
               std::to_string(expected));
}

void RequireThreads(int32_t threads) {
  if (threads < 0) RaiseRange("thread count " + std::to_string(threads) + " is negative");
}

void RequireArray(const void* array, long count, const char* what) {
  // A nil array is accepted when it would receive or give no values, so a zero count needs no
  // buffer.
  if (array == nullptr && count > 0) RaiseRange(std::string(what) + " address is nil");
}

}  // namespace quellar
