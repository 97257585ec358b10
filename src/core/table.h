// Fixed-size tables indexed from a declared lower bound (1 for every table of the
// module). Every access is checked: an index outside the declared bounds raises the
// module's range error before anything outside the table is touched.
#pragma once

#include "core/failure.h"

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
  // Address of entry i, checked like any access (compiled formulas bind cell addresses
  // once, at compile time, and read them unchecked afterwards).
  T* cell(long i) { return &(*this)[i]; }
};

}  // namespace quellar
