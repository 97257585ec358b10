// Fixed-size tables indexed from a declared lower bound (1 for every table of the
// module). Every access is checked: an index outside the declared bounds raises the
// module's range error before anything outside the table is touched.
#pragma once

#include "host/failure.h"

#include <type_traits>

namespace quellar {

template <class T, long Lo, long Hi>
struct Table {
  static_assert(Hi >= Lo);
  static constexpr long low = Lo;
  static constexpr long high = Hi;
  static constexpr long size = Hi - Lo + 1;

  T item[size];

  T& operator[](long i) {
    if (i < Lo || i > Hi) [[unlikely]]
      RaiseIndex(i, Lo, Hi);
    return item[i - Lo];
  }
  const T& operator[](long i) const {
    if (i < Lo || i > Hi) [[unlikely]]
      RaiseIndex(i, Lo, Hi);
    return item[i - Lo];
  }
  // Unchecked address of an entry whose index the caller has already checked
  // (compiled formulas bind cell addresses once, at compile time).
  T* cell(long i) { return &(*this)[i]; }
};

}  // namespace quellar
