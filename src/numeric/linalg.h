// Dense linear systems of order at most 30: Gaussian elimination with partial pivoting
// and back substitution, Gauss-Jordan inversion, and the row operations they use.
#pragma once

#include "core/model.h"

namespace quellar {

// Solves A x = b on rows and columns 1..n. A and b are the caller's and stay unchanged.
// status: 0 solved, 1 n < 1, 2 singular. x is written only when status is 0.
void SolveLinear(long n, const Matrix& A, const Vector& b, int16_t& status, Vector& x);
// Inv := inverse of A (n by n). status as for SolveLinear.
void InvertMatrix(long n, const Matrix& A, Matrix& Inv, int16_t& status);
// True when none of v[1..n] is negative (a NaN counts as non-negative); true for n = 0.
bool AllNonNegative(long n, const Vector& v);

void SwapRows(Vector& a, Vector& b);
void AddScaledRow(long n, const Vector& source, Vector& target, Real f);
void DivideRow(long n, Vector& row, double d);

}  // namespace quellar
