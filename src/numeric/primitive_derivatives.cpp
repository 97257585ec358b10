// Derivatives of the outputs of a solved point by the parameters, by implicit
// differentiation of its equations:
//
//   R(u, A) = 0  =>  du/dA_q = -J^-1 dR/dA_q          (J = dR/du, u = ln F, active species)
//   dy/dA_q = dy/dA_q (free values held) + sum over t of dy/du_t * du_t/dA_q
//
// J comes from the compiled second derivatives; the partial derivatives dR/dA_q, dy/dA_q
// and dy/du_t from the forward differentiation of the compiled residual and output formulas
// (symbolic/tangent.h), exact up to rounding, so no point is solved again. A parameter
// moves along its tie direction (the tied parameters following it), and a species held at
// its Maximum follows its bound.
#include "numeric/primitive_eval.h"

#include "symbolic/tangent.h"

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

// The factors of J / w at the solution (w: the magnitudes of each row); false when J is
// singular.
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

// A direction with nothing moving, on the point's cells.
CellDirection Still() {
  CellDirection d;
  d.cells = &PointCells();
  d.dA = {};
  d.dF = {};
  return d;
}

// dydu[o][j]: the outputs by the logarithm of active species j (dF_t = F_t).
void OutputsByFree(const Point& P, Real (*dydu)[kN]) {
  for (long j = 1; j <= P.m; ++j) {
    const long t = P.act[j];
    CellDirection d = Still();
    d.dF[t] = P.F[t];
    for (long o = 1; o <= P.no; ++o) dydu[o][j] = EvaluateTangent(OutputOf(o), d).slope;
  }
}

// The held species' bounds moving along `d` (the bounds see the data in place of the free
// values): their slopes into d.dF.
void HeldFollowTheirBounds(const Point& P, CellDirection& d) {
  if (P.p->Pinned == 0) return;
  ValueCells& c = PointCells();
  c.F = P.p->Data;
  for (long s = 1; s <= P.n; ++s)
    if (Held(P.p->Pinned, s)) d.dF[s] = EvaluateTangent(BoundOf(s), d).slope;
  c.F = P.F;
}

// Derivatives of the outputs by parameter q along its tie direction T[.][q] into dy[o].
void OutputsByParameter(const Point& P, const Matrix& T, long q, Real (*dydu)[kN], Real* dy) {
  CellDirection d = Still();
  const long na = BasicData.NAjustables;
  for (long r = 1; r <= na; ++r) d.dA[r] = T[r][q];
  HeldFollowTheirBounds(P, d);
  PointCells().F = P.F;

  // du = -J^-1 dR/dA_q, on the rows scaled as J was.
  Real b[kN], du[kN];
  for (long k = 1; k <= P.m; ++k) b[k] = -EvaluateTangent(ResidualOf(P.act[k]), d).slope / P.w[k];
  SolveFactored(P.lu, b, du);
  for (long o = 1; o <= P.no; ++o) {
    Real v = EvaluateTangent(OutputOf(o), d).slope;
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
    OutputsByParameter(P, T, q, dydu, dy);
    for (long o = 1; o <= P.no; ++o) d[(o - 1) * na + (q - 1)] = dy[o];
  }
  CheckFaults("the derivatives of a point");
  for (long i = 0; i < P.no * na; ++i)
    if (!Finite(d[i])) RaiseFloatingPoint("the derivatives of a point are not finite");
}

}  // namespace quellar
