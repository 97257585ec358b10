// Derivatives of the outputs of a solved point by the parameters, by implicit
// differentiation of its equations:
//
//   R(u, A) = 0  =>  du/dA_q = -J^-1 dR/dA_q          (J = dR/du, u = ln F, active species)
//   dy/dA_q = dy/dA_q (free values held) + sum over t of dy/du_t * du_t/dA_q
//
// J comes from the compiled second derivatives; the partial derivatives dR/dA_q, dy/dA_q
// and dy/du_t from fourth-order central differences (numeric/primitive_stencil.h) of the
// residual and output formulas with the free values held, so no point is solved again. A
// parameter moves along its tie direction (the tied parameters following it), and a
// species held at its Maximum follows its bound.
#include "numeric/primitive_eval.h"

#include "numeric/primitive_stencil.h"

#include <algorithm>

namespace quellar {

using namespace prim;

namespace {

struct Point {
  const PrimitivePoint* p;
  long n, m, no;
  long act[kN];
  FreeValues F;
  SmallLU lu;
  Real w[kN];
};

// The free values with the held species at their bounds for the parameter values in the
// cells (the bounds see the data in place of the free values).
void HeldAtBounds(const Point& P, FreeValues& F) {
  F = P.F;
  if (P.p->Pinned == 0) return;
  FreeValues bound;
  EvaluatePointBounds(*P.p, bound);
  for (long s = 1; s <= P.n; ++s)
    if (Held(P.p->Pinned, s)) F[s] = bound[s];
}

// Residuals of the active species and outputs at free values F, parameter values in the
// cells.
void Evaluate(const Point& P, const FreeValues& F, Real* R, Real* y) {
  PointCells().F = F;
  for (long k = 1; k <= P.m; ++k) R[k] = Value(ResidualOf(P.act[k]));
  for (long o = 1; o <= P.no; ++o) y[o] = Value(OutputOf(o));
}

// The factors of J / w at the solution; false when it is singular.
bool FactorJacobian(Point& P) {
  Real J[kN][kN];
  PointCells().F = P.F;
  for (long k = 1; k <= P.m; ++k) {
    const long s = P.act[k];
    Real scale = 0;
    for (long j = 1; j <= P.m; ++j) {
      const long t = P.act[j];
      const Compil* f = SecondOf(s, t);
      J[k][j] = f != nullptr ? Value(f) * P.F[t] : Real(0);
      scale = scale + std::fabs(J[k][j]);
    }
    P.w[k] = Gt(scale, kTiny) ? scale : Real(1);
  }
  return Factor(P.lu, P.m, J, P.w);
}

// dy/du[o][j]: the outputs by the logarithm of active species j.
void OutputsByFree(const Point& P, Real (*dydu)[kN]) {
  Real R[kN], y[kStencilPoints][kMaxOutputs + 1];
  const long m = P.m;
  Point none = P;
  none.m = 0;  // outputs only
  for (long j = 1; j <= m; ++j) {
    const long t = P.act[j];
    const Real h = StencilStep(P.F[t]);
    for (int i = 0; i < kStencilPoints; ++i) {
      FreeValues F = P.F;
      F[t] = P.F[t] + kStencilOffsets[i] * h;
      Evaluate(none, F, R, y[i]);
    }
    for (long o = 1; o <= P.no; ++o) {
      Real f[kStencilPoints];
      for (int i = 0; i < kStencilPoints; ++i) f[i] = y[i][o];
      dydu[o][j] = P.F[t] * StencilDerivative(f, h);
    }
  }
}

// Derivatives of the outputs by parameter q along its tie direction T[.][q] into dy[o].
void OutputsByParameter(const Point& P, const ParameterValues& a, const Matrix& T, long q, Real (*dydu)[kN],
                        Real* dy) {
  const long na = BasicData.NAjustables;
  const Real h = StencilStep(a[q]);
  Real R[kStencilPoints][kN], y[kStencilPoints][kMaxOutputs + 1];
  ValueCells& c = PointCells();
  for (int i = 0; i < kStencilPoints; ++i) {
    for (long r = 1; r <= na; ++r) {
      const Real t = T[r][q];
      c.A[r] = t == 0 ? a[r] : r == q ? a[r] + kStencilOffsets[i] * h : a[r] + kStencilOffsets[i] * h * t;
    }
    FreeValues F;
    HeldAtBounds(P, F);
    Evaluate(P, F, R[i], y[i]);
  }
  c.A = a;

  // du = -J^-1 dR/dA_q, on the rows scaled as J was.
  Real b[kN], du[kN], f[kStencilPoints];
  for (long k = 1; k <= P.m; ++k) {
    for (int i = 0; i < kStencilPoints; ++i) f[i] = R[i][k];
    b[k] = -StencilDerivative(f, h) / P.w[k];
  }
  SolveFactored(P.lu, b, du);
  for (long o = 1; o <= P.no; ++o) {
    for (int i = 0; i < kStencilPoints; ++i) f[i] = y[i][o];
    Real v = StencilDerivative(f, h);
    for (long j = 1; j <= P.m; ++j) v = v + dydu[o][j] * du[j];
    dy[o] = v;
  }
}

bool TiedColumn(const Matrix& T, long q) {
  const long na = BasicData.NAjustables;
  for (long r = 1; r <= na; ++r)
    if (T[r][q] != 0) return false;
  return true;
}

}  // namespace

void PointDerivatives(const PrimitivePoint& p, const ParameterValues& a, const Matrix& T, Real* d) {
  Point P;
  P.p = &p;
  P.n = BasicData.NEspeces;
  P.no = BasicData.NSorties;
  P.F = p.Free;
  P.m = 0;
  for (long s = 1; s <= P.n; ++s)
    if (Gt(P.F[s], kTiny) && !Held(p.Pinned, s)) P.act[++P.m] = s;
  const long na = BasicData.NAjustables;
  std::fill_n(d, P.no * na, Real(0));
  LoadPointCells(p, a);

  if (!FactorJacobian(P)) {
    CheckFaults("the derivatives of a point");
    RaiseFloatingPoint("the derivatives of a point: its Newton matrix is singular");
  }
  Real dydu[kMaxOutputs + 1][kN];
  OutputsByFree(P, dydu);
  Real dy[kMaxOutputs + 1];
  for (long q = 1; q <= na; ++q) {
    if (TiedColumn(T, q)) continue;
    OutputsByParameter(P, a, T, q, dydu, dy);
    for (long o = 1; o <= P.no; ++o) d[(o - 1) * na + (q - 1)] = dy[o];
  }
  CheckFaults("the derivatives of a point");
  for (long i = 0; i < P.no * na; ++i)
    if (!Finite(d[i])) RaiseFloatingPoint("the derivatives of a point are not finite");
}

}  // namespace quellar
