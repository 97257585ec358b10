// Dense linear systems of order at most 30.
//
// SolveLinear and InvertMatrix work on their own copies of the caller's matrix and vector.
// Only the leading n by n block (and entries 1..n of the vector) takes part in either
// algorithm, so only that block is copied: the results are those of whole copies.
#include "numeric/linalg.h"

#include "core/real.h"
#include "platform/fpenv.h"

#include <algorithm>
#include <cmath>

namespace quellar {

namespace {

// A pivot or diagonal entry is unusable when its magnitude is below the threshold of zero;
// a magnitude that is not a number is unusable as well.
inline bool BelowEps(Real v) { return !Ge(std::fabs(v), kTiny); }

void CheckOrder(long n, const char* what) {
  if (n > kMaxOrder) RaiseRange(std::string(what) + " of order " + std::to_string(n) + " exceeds 30");
}

// Copies the leading n by n block of `from` into `to`.
void CopyBlock(long n, const Matrix& from, Matrix& to) {
  for (long i = 1; i <= n; ++i) std::copy_n(&from[i][1], n, &to[i][1]);
}

}  // namespace

void SwapRows(Vector& a, Vector& b) { std::swap(a, b); }

void AddScaledRow(long n, const Vector& source, Vector& target, Real f) {
  for (long j = 1; j <= n; ++j) target[j] = target[j] + f * source[j];
}

void DivideRow(long n, Vector& row, double d) {
  const Real dd = static_cast<Real>(d);
  for (long j = 1; j <= n; ++j) row[j] = row[j] / dd;
}

bool AllNonNegative(long n, const Vector& v) {
  if (n < 0 || n > 255) RaiseRange("vector length " + std::to_string(n) + " outside 0..255");
  bool answer = true;
  // Entry 31 and beyond are outside the vector: the checked index raises the range error
  // when the scan reaches them.
  for (long i = 1; i <= n && answer; ++i)
    if (Lt(v[i], 0)) answer = false;
  return answer;
}

void SolveLinear(long n, const Matrix& A, const Vector& b, int16_t& status, Vector& x) {
  status = 0;
  if (n < 1) {
    status = 1;
    return;
  }
  CheckOrder(n, "linear system");
  if (n == 1) {
    if (BelowEps(A[1][1]))
      status = 2;
    else
      x[1] = b[1] / A[1][1];
    CheckFaults("linear system");
    return;
  }

  Matrix a;  // own copy; only rows and columns 1..n are meaningful
  Vector c;
  CopyBlock(n, A, a);
  std::copy_n(&b[1], n, &c[1]);

  // Forward elimination with partial pivoting.
  for (long k = 1; k <= n - 1 && status == 0; ++k) {
    long p = k;
    for (long i = k + 1; i <= n; ++i)
      if (Gt(std::fabs(a[i][k]), std::fabs(a[p][k]))) p = i;  // of equal magnitudes the upper row wins
    if (p != k) {
      std::swap_ranges(&a[p][1], &a[p][1] + n, &a[k][1]);
      std::swap(c[p], c[k]);
    } else if (BelowEps(a[k][k])) {
      status = 2;
      break;
    }
    for (long i = k + 1; i <= n; ++i) {
      if (Gt(std::fabs(a[i][k]), kTiny)) {
        const Real f = -a[i][k] / a[k][k];
        AddScaledRow(n, a[k], a[i], f);
        c[i] = c[i] + f * c[k];
      }
    }
  }
  if (BelowEps(a[n][n])) status = 2;

  if (status == 0) {
    for (long i = n; i >= 1; --i) {
      Real s = 0;
      for (long j = i + 1; j <= n; ++j) s = s + a[i][j] * x[j];
      x[i] = (c[i] - s) / a[i][i];
    }
  }
  CheckFaults("linear system");
}

void InvertMatrix(long n, const Matrix& A, Matrix& Inv, int16_t& status) {
  status = 0;
  if (n < 1) {
    status = 1;
    return;
  }
  CheckOrder(n, "matrix inversion");
  for (long i = 1; i <= kMaxOrder; ++i)
    for (long j = 1; j <= kMaxOrder; ++j) Inv[i][j] = 0;
  for (long i = 1; i <= n; ++i) Inv[i][i] = 1;

  if (n == 1) {
    if (BelowEps(A[1][1]))
      status = 2;
    else
      Inv[1][1] = 1 / A[1][1];
    CheckFaults("matrix inversion");
    return;
  }

  Matrix a;
  CopyBlock(n, A, a);

  // Gauss-Jordan elimination; the pivot and the factors are rounded to 64-bit doubles.
  for (long k = 1; k <= n && status == 0; ++k) {
    if (BelowEps(a[k][k])) {
      status = 2;
      for (long i = k + 1; i <= n; ++i) {
        if (Gt(std::fabs(a[i][k]), kTiny)) {  // the first usable row, not the largest
          std::swap_ranges(&a[i][1], &a[i][1] + n, &a[k][1]);
          SwapRows(Inv[i], Inv[k]);
          status = 0;
          break;
        }
      }
      if (status != 0) break;
    }
    const double piv = static_cast<double>(a[k][k]);
    DivideRow(n, a[k], piv);
    DivideRow(n, Inv[k], piv);
    for (long i = 1; i <= n; ++i) {
      if (i == k) continue;
      if (Gt(std::fabs(a[i][k]), kTiny)) {
        const double f = static_cast<double>(-a[i][k] / a[k][k]);
        AddScaledRow(n, a[k], a[i], static_cast<Real>(f));
        AddScaledRow(n, Inv[k], Inv[i], static_cast<Real>(f));
      }
    }
  }
  CheckFaults("matrix inversion");
}

}  // namespace quellar
