// Native long-double code of every formula that the module compiles for the models of the
// three 600-point benchmark data sets (tests/data/bench): per species the derivative of the
// model text (Der), the free variable times it (FDer, the residual the solver zeroes), the
// total (Tot) and the second derivatives (SDer, one per species that occurs), and per output
// its formula (Res).
//
// Each function is the module's compiled formula written out: the same operations on the same
// 80-bit values in the same order, so it gives the same bits (native_test.cpp checks it against
// the compiled formulas). The compiled form folds its terms left to right into a sum that
// starts at 0 (0 + t1 + t2 ...), divides through the evaluator's guard (a divisor of
// magnitude at most 1e-200 gives 1e200) and raises to the power 2 as one multiplication
// (the module's power by repeated squaring is 1 * (b * b) for the exponent 2).
//
// The tables give each formula with its role and indexes, so that a benchmark can time every
// one of them and weigh the times by how often the module evaluates each formula. The
// functions read the cells by value, indexed from 1 like the module's value cells.
#pragma once

#include <cmath>
#include <span>

namespace qbench {

using Real = long double;

// The values a formula reads: parameters A1..A30, data D1..D12, free variables F1..F12,
// conditions P1..P6 (entry 0 of each is unused).
struct Cells {
  Real A[31];
  Real D[13];
  Real F[13];
  Real P[7];
};

// The evaluator's guarded quotient.
inline Real Quotient(Real t, Real v) { return __builtin_islessequal(fabsl(v), 1e-200L) ? 1e200L : t / v; }

enum class Role { Der, FDer, Tot, SDer, Res };

struct NativeFormula {
  Role role;
  int index;  // the species (Der, FDer, Tot, SDer) or the output (Res)
  int by;     // SDer: the species whose free variable the residual is differentiated by; else 0
  const char* text;
  Real (*value)(const Cells&);
};

// ---- 1:1: F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2); output A2*F1/D1 + A3*A1*F1*F2/D1 ----

namespace one_to_one {
inline Real Der1(const Cells& c) { return 0.0L + 1.0L + c.A[1] * c.F[2] + Quotient(-c.D[1], c.F[1]); }
inline Real FDer1(const Cells& c) { return 0.0L + c.F[1] + c.F[1] * c.A[1] * c.F[2] + -c.D[1]; }
inline Real Tot1(const Cells& c) { return 0.0L + c.D[1]; }
inline Real SDer11(const Cells& c) { return 0.0L + 1.0L + c.A[1] * c.F[2]; }
inline Real SDer12(const Cells& c) { return 0.0L + c.F[1] * c.A[1]; }
inline Real Der2(const Cells& c) { return 0.0L + 1.0L + c.A[1] * c.F[1] + Quotient(-c.D[2], c.F[2]); }
inline Real FDer2(const Cells& c) { return 0.0L + c.F[2] + c.F[2] * c.A[1] * c.F[1] + -c.D[2]; }
inline Real Tot2(const Cells& c) { return 0.0L + c.D[2]; }
inline Real SDer21(const Cells& c) { return 0.0L + c.F[2] * c.A[1]; }
inline Real SDer22(const Cells& c) { return 0.0L + 1.0L + c.A[1] * c.F[1]; }
inline Real Res1(const Cells& c) {
  return 0.0L + Quotient(c.A[2] * c.F[1], c.D[1]) + Quotient(c.A[3] * c.A[1] * c.F[1] * c.F[2], c.D[1]);
}
}  // namespace one_to_one

inline constexpr NativeFormula kOneToOneFormulas[] = {
    {Role::Der, 1, 0, "1+A1*F2-D1/F1", one_to_one::Der1},
    {Role::FDer, 1, 0, "F1+F1*A1*F2-D1", one_to_one::FDer1},
    {Role::Tot, 1, 0, "D1", one_to_one::Tot1},
    {Role::SDer, 1, 1, "1+A1*F2", one_to_one::SDer11},
    {Role::SDer, 1, 2, "F1*A1", one_to_one::SDer12},
    {Role::Der, 2, 0, "1+A1*F1-D2/F2", one_to_one::Der2},
    {Role::FDer, 2, 0, "F2+F2*A1*F1-D2", one_to_one::FDer2},
    {Role::Tot, 2, 0, "D2", one_to_one::Tot2},
    {Role::SDer, 2, 1, "F2*A1", one_to_one::SDer21},
    {Role::SDer, 2, 2, "1+A1*F1", one_to_one::SDer22},
    {Role::Res, 1, 0, "A2*F1/D1+A3*A1*F1*F2/D1", one_to_one::Res1},
};

// ---- 1:2: F1 + F2 + A1*F1*F2 + A1*A2*F1*F2^2 - D1*Ln(F1) - D2*Ln(F2); three absorbances ----

namespace one_to_two {
inline Real Square(Real b) { return b * b; }
inline Real Der1(const Cells& c) {
  return 0.0L + 1.0L + c.A[1] * c.F[2] + c.A[1] * c.A[2] * Square(c.F[2]) + Quotient(-c.D[1], c.F[1]);
}
inline Real FDer1(const Cells& c) {
  return 0.0L + c.F[1] + c.F[1] * c.A[1] * c.F[2] + c.F[1] * c.A[1] * c.A[2] * Square(c.F[2]) + -c.D[1];
}
inline Real Tot1(const Cells& c) { return 0.0L + c.D[1]; }
inline Real SDer11(const Cells& c) { return 0.0L + 1.0L + c.A[1] * c.F[2] + c.A[1] * c.A[2] * Square(c.F[2]); }
inline Real SDer12(const Cells& c) { return 0.0L + c.F[1] * c.A[1] + 2.0L * c.F[1] * c.A[1] * c.A[2] * c.F[2]; }
inline Real Der2(const Cells& c) {
  return 0.0L + 1.0L + c.A[1] * c.F[1] + 2.0L * c.A[1] * c.A[2] * c.F[1] * c.F[2] + Quotient(-c.D[2], c.F[2]);
}
inline Real FDer2(const Cells& c) {
  return 0.0L + c.F[2] + c.F[2] * c.A[1] * c.F[1] + Square(c.F[2]) * 2.0L * c.A[1] * c.A[2] * c.F[1] + -c.D[2];
}
inline Real Tot2(const Cells& c) { return 0.0L + c.D[2]; }
inline Real SDer21(const Cells& c) { return 0.0L + c.F[2] * c.A[1] + Square(c.F[2]) * 2.0L * c.A[1] * c.A[2]; }
inline Real SDer22(const Cells& c) { return 0.0L + 1.0L + c.A[1] * c.F[1] + 4.0L * c.F[2] * c.A[1] * c.A[2] * c.F[1]; }
// Output w: eH*F1 + eHG*A1*F1*F2 + eHG2*A1*A2*F1*F2^2 with eH = A(2+w), eHG = A(5+w), eHG2 = A(8+w).
template <int W>
Real Res(const Cells& c) {
  return 0.0L + c.A[2 + W] * c.F[1] + c.A[5 + W] * c.A[1] * c.F[1] * c.F[2] +
         c.A[8 + W] * c.A[1] * c.A[2] * c.F[1] * Square(c.F[2]);
}
}  // namespace one_to_two

inline constexpr NativeFormula kOneToTwoFormulas[] = {
    {Role::Der, 1, 0, "1+A1*F2+A1*A2*F2^2-D1/F1", one_to_two::Der1},
    {Role::FDer, 1, 0, "F1+F1*A1*F2+F1*A1*A2*F2^2-D1", one_to_two::FDer1},
    {Role::Tot, 1, 0, "D1", one_to_two::Tot1},
    {Role::SDer, 1, 1, "1+A1*F2+A1*A2*F2^2", one_to_two::SDer11},
    {Role::SDer, 1, 2, "F1*A1+2*F1*A1*A2*F2", one_to_two::SDer12},
    {Role::Der, 2, 0, "1+A1*F1+2*A1*A2*F1*F2-D2/F2", one_to_two::Der2},
    {Role::FDer, 2, 0, "F2+F2*A1*F1+F2^2*2*A1*A2*F1-D2", one_to_two::FDer2},
    {Role::Tot, 2, 0, "D2", one_to_two::Tot2},
    {Role::SDer, 2, 1, "F2*A1+F2^2*2*A1*A2", one_to_two::SDer21},
    {Role::SDer, 2, 2, "1+A1*F1+4*F2*A1*A2*F1", one_to_two::SDer22},
    {Role::Res, 1, 0, "A3*F1+A6*A1*F1*F2+A9*A1*A2*F1*F2^2", one_to_two::Res<1>},
    {Role::Res, 2, 0, "A4*F1+A7*A1*F1*F2+A10*A1*A2*F1*F2^2", one_to_two::Res<2>},
    {Role::Res, 3, 0, "A5*F1+A8*A1*F1*F2+A11*A1*A2*F1*F2^2", one_to_two::Res<3>},
};

// ---- competition: hosts F1 (H) and F4 (Q), indicator F2 (G), competitor F3 (C); ----
// ---- complexes A1*F1*F2, A2*F1*F3, A3*F4*F2, A4*F4*F3; two absorbances            ----

namespace competition {
// Species s, its two partners p < q and their constants: Der = 1 + Kp*Fp + Kq*Fq - Ds/Fs.
template <int S, int KP, int P, int KQ, int Q>
Real Der(const Cells& c) {
  return 0.0L + 1.0L + c.A[KP] * c.F[P] + c.A[KQ] * c.F[Q] + Quotient(-c.D[S], c.F[S]);
}
template <int S, int KP, int P, int KQ, int Q>
Real FDer(const Cells& c) {
  return 0.0L + c.F[S] + c.F[S] * c.A[KP] * c.F[P] + c.F[S] * c.A[KQ] * c.F[Q] + -c.D[S];
}
template <int S>
Real Tot(const Cells& c) {
  return 0.0L + c.D[S];
}
// The diagonal second derivative: 1 + Kp*Fp + Kq*Fq.
template <int KP, int P, int KQ, int Q>
Real SDerSelf(const Cells& c) {
  return 0.0L + 1.0L + c.A[KP] * c.F[P] + c.A[KQ] * c.F[Q];
}
// By a partner: Fs*K.
template <int S, int K>
Real SDerPartner(const Cells& c) {
  return 0.0L + c.F[S] * c.A[K];
}
inline Real Res1(const Cells& c) {
  return 0.0L + c.A[5] * c.F[2] + c.A[6] * c.A[1] * c.F[1] * c.F[2] + c.A[7] * c.A[3] * c.F[4] * c.F[2];
}
inline Real Res2(const Cells& c) {
  return 0.0L + c.A[8] * c.F[3] + c.A[9] * c.A[2] * c.F[1] * c.F[3] + c.A[10] * c.A[4] * c.F[4] * c.F[3];
}
}  // namespace competition

inline constexpr NativeFormula kCompetitionFormulas[] = {
    {Role::Der, 1, 0, "1+A1*F2+A2*F3-D1/F1", competition::Der<1, 1, 2, 2, 3>},
    {Role::FDer, 1, 0, "F1+F1*A1*F2+F1*A2*F3-D1", competition::FDer<1, 1, 2, 2, 3>},
    {Role::Tot, 1, 0, "D1", competition::Tot<1>},
    {Role::SDer, 1, 1, "1+A1*F2+A2*F3", competition::SDerSelf<1, 2, 2, 3>},
    {Role::SDer, 1, 2, "F1*A1", competition::SDerPartner<1, 1>},
    {Role::SDer, 1, 3, "F1*A2", competition::SDerPartner<1, 2>},
    {Role::Der, 2, 0, "1+A1*F1+A3*F4-D2/F2", competition::Der<2, 1, 1, 3, 4>},
    {Role::FDer, 2, 0, "F2+F2*A1*F1+F2*A3*F4-D2", competition::FDer<2, 1, 1, 3, 4>},
    {Role::Tot, 2, 0, "D2", competition::Tot<2>},
    {Role::SDer, 2, 1, "F2*A1", competition::SDerPartner<2, 1>},
    {Role::SDer, 2, 2, "1+A1*F1+A3*F4", competition::SDerSelf<1, 1, 3, 4>},
    {Role::SDer, 2, 4, "F2*A3", competition::SDerPartner<2, 3>},
    {Role::Der, 3, 0, "1+A2*F1+A4*F4-D3/F3", competition::Der<3, 2, 1, 4, 4>},
    {Role::FDer, 3, 0, "F3+F3*A2*F1+F3*A4*F4-D3", competition::FDer<3, 2, 1, 4, 4>},
    {Role::Tot, 3, 0, "D3", competition::Tot<3>},
    {Role::SDer, 3, 1, "F3*A2", competition::SDerPartner<3, 2>},
    {Role::SDer, 3, 3, "1+A2*F1+A4*F4", competition::SDerSelf<2, 1, 4, 4>},
    {Role::SDer, 3, 4, "F3*A4", competition::SDerPartner<3, 4>},
    {Role::Der, 4, 0, "1+A3*F2+A4*F3-D4/F4", competition::Der<4, 3, 2, 4, 3>},
    {Role::FDer, 4, 0, "F4+F4*A3*F2+F4*A4*F3-D4", competition::FDer<4, 3, 2, 4, 3>},
    {Role::Tot, 4, 0, "D4", competition::Tot<4>},
    {Role::SDer, 4, 2, "F4*A3", competition::SDerPartner<4, 3>},
    {Role::SDer, 4, 3, "F4*A4", competition::SDerPartner<4, 4>},
    {Role::SDer, 4, 4, "1+A3*F2+A4*F3", competition::SDerSelf<3, 2, 4, 3>},
    {Role::Res, 1, 0, "A5*F2+A6*A1*F1*F2+A7*A3*F4*F2", competition::Res1},
    {Role::Res, 2, 0, "A8*F3+A9*A2*F1*F3+A10*A4*F4*F3", competition::Res2},
};

// The formulas of a data set's model, by the set's number (1: P1_N600, 2: P2_N600, 3: P3_N600).
inline std::span<const NativeFormula> NativeFormulas(int set) {
  switch (set) {
    case 1: return kOneToOneFormulas;
    case 2: return kOneToTwoFormulas;
    default: return kCompetitionFormulas;
  }
}

}  // namespace qbench
