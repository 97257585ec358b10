// Derivatives of the outputs of a solved point by the parameters, by implicit
// differentiation of its equations:
//
//   R(u, A) = 0  =>  du/dA_q = -J^-1 dR/dA_q          (J = dR/du, u = ln F, active species)
//   dy/dA_q = dy/dA_q (free values held) + sum over t of dy/du_t * du_t/dA_q
//
// Every partial derivative comes from the gradients of the compiled residual and output
// formulas by the parameter and free-value cells (symbolic/tangent.h), exact up to rounding,
// so no point is solved again: dR/du_t = dR/dF_t * F_t. A parameter moves along its tie
// direction (the tied parameters following it), and a species held at its Maximum
// follows its bound.
#include "numeric/primitive_eval.h"

#include "symbolic/tangent.h"

#include <algorithm>

namespace quellar {

using namespace prim;

namespace {

struct Point {
  const PrimitivePoint* p;
  long n, m, no, na;
  long act[kN];
  FreeValues F;
  Gradient R[kN];                // residuals of the active species
  Gradient y[kMaxOutputs + 1];   // outputs
  Gradient bound[kN];            // bounds of the held species (by species)
  SmallLU lu;
  Real w[kN];
};

// The slope of gradient g by parameter cell r and by free-value cell s.
inline Real ByParameter(const Gradient& g, long r) { return g.Slope(r - 1); }
inline Real ByFree(const Point& P, const Gradient& g, long s) { return g.Slope(P.na + s - 1); }

// The gradients at the solution: residuals, outputs, and the held species' bounds (which see
// the data in place of the free values).
void Gradients(Point& P) {
  ValueCells& c = PointCells();
  const int na = static_cast<int>(P.na), ns = static_cast<int>(P.n);
  if (P.p->Pinned != 0) {
    c.F = P.p->Data;
    for (long s = 1; s <= P.n; ++s)
      if (Held(P.p->Pinned, s)) EvaluateGradient(ModelBound(s), c, na, ns, P.bound[s]);
  }
  c.F = P.F;
  for (long k = 1; k <= P.m; ++k) EvaluateGradient(ModelResidual(P.act[k]), c, na, ns, P.R[k]);
  for (long o = 1; o <= P.no; ++o) EvaluateGradient(ModelOutput(o), c, na, ns, P.y[o]);
}

// The factors of J / w, J[k][j] = dR_k/dF_t * F_t (t = act[j]), w the magnitudes of each row;
// false when J is singular.
bool FactorJacobian(Point& P) {
  Real J[kN][kN];
  for (long k = 1; k <= P.m; ++k) {
    Real scale = 0;
    for (long j = 1; j <= P.m; ++j) {
      const long t = P.act[j];
      J[k][j] = ByFree(P, P.R[k], t) * P.F[t];
      scale = scale + std::fabs(J[k][j]);
    }
    P.w[k] = Gt(scale, kTiny) ? scale : Real(1);
  }
  return Factor(P.lu, P.m, J, P.w);
}

// A gradient's derivative along the tie direction `t` of a parameter with the free values
// held, the held species following their bounds: sum over r of dg/dA_r T[r][q] + sum over
// held s of dg/dF_s dB_s/dA.T[.][q].
Real Along(const Point& P, const Gradient& g, const TieColumn& t) {
  Real v = 0;
  for (long i = 0; i < t.count; ++i) v = v + ByParameter(g, t.row[i]) * t.weight[i];
  if (P.p->Pinned == 0) return v;
  for (long s = 1; s <= P.n; ++s) {
    if (!Held(P.p->Pinned, s)) continue;
    Real bound = 0;
    for (long i = 0; i < t.count; ++i) bound = bound + ByParameter(P.bound[s], t.row[i]) * t.weight[i];
    v = v + ByFree(P, g, s) * bound;
  }
  return v;
}

// Derivatives of the outputs by the parameter whose tie direction is `t`, into dy[o].
void OutputsByParameter(const Point& P, const TieColumn& t, Real* dy) {
  // du = -J^-1 dR/dA_q, on the rows scaled as J was. A parameter that no residual reads (an
  // absorptivity, a shift) leaves the free values where they are: du = 0.
  Real b[kN], du[kN];
  bool moves = false;
  for (long k = 1; k <= P.m; ++k) {
    b[k] = -Along(P, P.R[k], t) / P.w[k];
    moves = moves || b[k] != 0;
  }
  if (moves) SolveFactored(P.lu, b, du);
  for (long o = 1; o <= P.no; ++o) {
    Real v = Along(P, P.y[o], t);
    if (moves)
      for (long j = 1; j <= P.m; ++j) v = v + ByFree(P, P.y[o], P.act[j]) * P.F[P.act[j]] * du[j];
    dy[o] = v;
  }
}

}  // namespace

void TieMovesOf(const Matrix& T, TieMoves& moves) {
  const long na = BasicData.NAjustables;
  if (na > kMaxParameters) RaiseIndex(na, 1, kMaxParameters);
  for (long q = 1; q <= na; ++q) {
    TieColumn& t = moves.column[q];
    t.count = 0;
    for (long r = 1; r <= na; ++r) {
      if (T[r][q] == 0) continue;
      t.row[t.count] = r;
      t.weight[t.count] = T[r][q];
      ++t.count;
    }
  }
}

void PointDerivatives(const PrimitivePoint& p, const ParameterValues& a, const TieMoves& moves, Real* d) {
  Point P;
  P.p = &p;
  P.n = BasicData.NEspeces;
  P.no = BasicData.NSorties;
  P.na = BasicData.NAjustables;
  P.F = p.Free;
  P.m = 0;
  for (long s = 1; s <= P.n; ++s)
    if (Gt(P.F[s], kTiny) && !Held(p.Pinned, s)) P.act[++P.m] = s;
  std::fill_n(d, P.no * P.na, Real(0));
  LoadPointCells(p, a);
  Gradients(P);
  if (!FactorJacobian(P)) {
    CheckFaults("the derivatives of a point");
    RaiseFloatingPoint("the derivatives of a point: its Newton matrix is singular");
  }
  Real dy[kMaxOutputs + 1];
  for (long q = 1; q <= P.na; ++q) {
    const TieColumn& t = moves.column[q];
    if (t.count == 0) continue;
    OutputsByParameter(P, t, dy);
    for (long o = 1; o <= P.no; ++o) d[(o - 1) * P.na + (q - 1)] = dy[o];
  }
  CheckFaults("the derivatives of a point");
  for (long i = 0; i < P.no * P.na; ++i)
    if (!Finite(d[i])) RaiseFloatingPoint("the derivatives of a point are not finite");
}

}  // namespace quellar
