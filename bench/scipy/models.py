"""The models of the benchmark data sets and of the bundled examples, written out in numpy.

Each model is one function `name(a, data)` returning the residuals (computed - observed, one per
fitted observation) and their Jacobian by every parameter (columns A1..An, whether adjustable
or not), from the outputs and their exact derivatives: the free concentrations come from
equilibrium.py, their derivatives by implicit differentiation (the acid-base titration solves its
proton balance itself: its proton total may be negative).

`a` holds the parameters A1..An at a[0]..a[n-1]; `data` is the Data of the model's points
(model.data(...) builds it). MODELS lists every model with the model text and output formulas
it implements, so that a model file is matched to its function by its text.
"""
import math
from dataclasses import dataclass

import numpy as np

from equilibrium import Equilibrium, NoEquilibrium


class Data:
    """The fitted points of a model: totals D (n x ns), conditions P (n x nc), observations
    (n x no x replicates, NaN where none) and the equilibrium solver with its warm start."""

    def __init__(self, stoichiometry, totals, conditions, observed):
        self.D = np.asarray(totals, dtype=float)
        self.P = np.asarray(conditions, dtype=float).reshape(self.D.shape[0], -1)
        self.observed = np.asarray(observed, dtype=float)
        self.present = ~np.isnan(self.observed)
        self.equilibrium = Equilibrium(stoichiometry, self.D)

    @property
    def observations(self):
        return int(self.present.sum())


def _residuals(y, dy, data):
    """Residuals and Jacobian over the present observations, in point, output, replicate order."""
    r = (y[:, :, None] - data.observed)[data.present]
    J = np.broadcast_to(dy[:, :, None, :], data.observed.shape + (dy.shape[2],))[data.present]
    return r, J


# ---- 1:1 binding: species 1 (host or metal) and 2 (guest or indicator), one complex ----

ONE_TO_ONE = [[1, 1]]


def _one_to_one_shift(a, data):
    """A2*F1/D1 + A3*A1*F1*F2/D1: the population-weighted shift of a host proton."""
    D1 = data.D[:, 0]
    F, C, dF, dC = data.equilibrium.solve([a[0]])
    y = (a[1] * F[:, 0] + a[2] * C[:, 0]) / D1
    dy = np.zeros((len(D1), 1, len(a)))
    dy[:, 0, 0] = (a[1] * dF[:, 0, 0] + a[2] * dC[:, 0, 0]) / D1
    dy[:, 0, 1] = F[:, 0] / D1
    dy[:, 0, 2] = C[:, 0] / D1
    return y[:, None], dy


def one_to_one_shift(a, data):
    return _residuals(*_one_to_one_shift(a, data), data)


def _indicator_absorbance(a, data):
    """A2*F2 + A3*A1*F1*F2: an indicator (species 2) and its metal complex absorb."""
    F, C, dF, dC = data.equilibrium.solve([a[0]])
    y = a[1] * F[:, 1] + a[2] * C[:, 0]
    dy = np.zeros((len(y), 1, len(a)))
    dy[:, 0, 0] = a[1] * dF[:, 1, 0] + a[2] * dC[:, 0, 0]
    dy[:, 0, 1] = F[:, 1]
    dy[:, 0, 2] = C[:, 0]
    return y[:, None], dy


def indicator_absorbance(a, data):
    return _residuals(*_indicator_absorbance(a, data), data)


# Reference temperature of the van 't Hoff form, in K.
T_REFERENCE = 298.15


def _van_t_hoff_two_shifts(a, data):
    """K = A1*Exp(A2*(1/P1 - 1/298.15)); shifts A3*F1/D1 + A4*(D1 - F1)/D1 and
    A5*F1/D1 + A6*(D1 - F1)/D1 of two host protons."""
    D1 = data.D[:, 0]
    x = 1.0 / data.P[:, 0] - 1.0 / T_REFERENCE
    growth = np.exp(a[1] * x)
    beta = a[0] * growth
    F, C, dF, dC = data.equilibrium.solve(beta[:, None])
    free = F[:, 0] / D1
    dfree = dF[:, 0, 0] / D1                        # by K
    y = np.stack([a[2] * free + a[3] * (1 - free), a[4] * free + a[5] * (1 - free)], axis=1)
    dy = np.zeros((len(D1), 2, len(a)))
    for o, (pf, pc) in enumerate([(2, 3), (4, 5)]):
        dy_dbeta = (a[pf] - a[pc]) * dfree
        dy[:, o, 0] = dy_dbeta * growth
        dy[:, o, 1] = dy_dbeta * beta * x
        dy[:, o, pf] = free
        dy[:, o, pc] = 1 - free
    return y, dy


def van_t_hoff_two_shifts(a, data):
    return _residuals(*_van_t_hoff_two_shifts(a, data), data)


# ---- 1:2 binding: host (1) and guest (2), complexes HG (K1) and HG2 (K1*K2) ----

ONE_TO_TWO = [[1, 1], [1, 2]]


def _one_to_two_absorbance(a, data, layout):
    """Per wavelength w: eH*F1 + eHG*A1*F1*F2 + eHG2*A1*A2*F1*F2^2, with the parameter
    numbers (0-based) of (eH, eHG, eHG2) in layout[w]."""
    F, C, dF, dC = data.equilibrium.solve([a[0], a[0] * a[1]])
    dbeta = np.array([[1.0, 0.0], [a[1], a[0]]])    # d(beta_c)/d(A1, A2)
    n = F.shape[0]
    y = np.zeros((n, len(layout)))
    dy = np.zeros((n, len(layout), len(a)))
    for w, (eh, ehg, ehg2) in enumerate(layout):
        y[:, w] = a[eh] * F[:, 0] + a[ehg] * C[:, 0] + a[ehg2] * C[:, 1]
        dy_dbeta = a[eh] * dF[:, 0, :] + a[ehg] * dC[:, 0, :] + a[ehg2] * dC[:, 1, :]
        dy[:, w, 0:2] = dy_dbeta @ dbeta
        dy[:, w, eh] = F[:, 0]
        dy[:, w, ehg] = C[:, 0]
        dy[:, w, ehg2] = C[:, 1]
    return y, dy


# The 600-point set: the absorptivities of H at wavelengths 1..3 first (A3..A5), then HG, then HG2.
BENCH_LAYOUT = [(2, 5, 8), (3, 6, 9), (4, 7, 10)]
# The example: per wavelength H, HG, HG2 (A3..A5 at 350 nm, A6..A8 at 400 nm, A9..A11 at 450 nm).
EXAMPLE_LAYOUT = [(2, 3, 4), (5, 6, 7), (8, 9, 10)]


def one_to_two_by_species(a, data):
    return _residuals(*_one_to_two_absorbance(a, data, BENCH_LAYOUT), data)


def one_to_two_by_wavelength(a, data):
    return _residuals(*_one_to_two_absorbance(a, data, EXAMPLE_LAYOUT), data)


# ---- competition: hosts H (1) and Q (4), indicator G (2), competitor C (3) ----

COMPETITION = [[1, 1, 0, 0],   # HG, A1
               [1, 0, 1, 0],   # HC, A2
               [0, 1, 0, 1],   # QG, A3
               [0, 0, 1, 1]]   # QC, A4


def _competition(a, data):
    """A5*F2 + A6*A1*F1*F2 + A7*A3*F4*F2 (indicator, HG, QG) and
    A8*F3 + A9*A2*F1*F3 + A10*A4*F4*F3 (competitor, HC, QC)."""
    F, C, dF, dC = data.equilibrium.solve(a[0:4])
    n = F.shape[0]
    y = np.zeros((n, 2))
    dy = np.zeros((n, 2, len(a)))
    # (free species, its coefficient), then (complex, its coefficient) per output
    for o, (s, ps, terms) in enumerate([(1, 4, [(0, 5), (2, 6)]), (2, 7, [(1, 8), (3, 9)])]):
        y[:, o] = a[ps] * F[:, s] + sum(a[p] * C[:, c] for c, p in terms)
        dy[:, o, 0:4] = a[ps] * dF[:, s, :] + sum(a[p] * dC[:, c, :] for c, p in terms)
        dy[:, o, ps] = F[:, s]
        for c, p in terms:
            dy[:, o, p] = C[:, c]
    return y, dy


def competition(a, data):
    return _residuals(*_competition(a, data), data)


# ---- acid-base: the proton (1) with water's autoprotolysis, a weak acid's base (2) ----


def _free_proton(K, Kw, TH, TA):
    """[H+] at every point from the proton balance
        f(h) = h + TA K h / (1 + K h) - Kw / h - TH = 0,
    which rises with h from -infinity to +infinity, so that it has one positive root whatever
    the sign of the proton total TH (negative past the equivalence point). Bisection in ln h,
    then Newton to the precision of a double; returns h and df/dh."""
    lo = np.full(TH.shape, math.log(1e-30))
    hi = np.full(TH.shape, math.log(10.0))

    def f(u):
        h = np.exp(u)
        return h + TA * K * h / (1 + K * h) - Kw / h - TH

    for _ in range(80):
        mid = 0.5 * (lo + hi)
        up = f(mid) > 0
        hi = np.where(up, mid, hi)
        lo = np.where(up, lo, mid)
    u = 0.5 * (lo + hi)
    for _ in range(3):
        h = np.exp(u)
        fh = 1 + TA * K / (1 + K * h) ** 2 + Kw / h**2
        u = u - f(u) / (h * fh)
    h = np.exp(u)
    return h, 1 + TA * K / (1 + K * h) ** 2 + Kw / h**2


def _acid_base_emf(a, data):
    """A3 + A4*Log10(F1): the emf of a glass electrode, with F1 = [H+], the constant of HA A1 and
    Kw = A2; the totals D1 (protons, less the hydroxide added) and D2 (the acid)."""
    K, Kw = a[0], a[1]
    if not (K > 0 and Kw > 0):
        raise NoEquilibrium("the constants must be positive")
    TH, TA = data.D[:, 0], data.D[:, 1]
    h, fh = _free_proton(K, Kw, TH, TA)
    dh_dK = -(TA * h / (1 + K * h) ** 2) / fh
    dh_dKw = (1 / h) / fh
    per_decade = a[3] / (h * math.log(10))
    y = a[2] + a[3] * np.log10(h)
    dy = np.zeros((len(h), 1, len(a)))
    dy[:, 0, 0] = per_decade * dh_dK
    dy[:, 0, 1] = per_decade * dh_dKw
    dy[:, 0, 2] = 1
    dy[:, 0, 3] = np.log10(h)
    return y[:, None], dy


def acid_base_emf(a, data):
    return _residuals(*_acid_base_emf(a, data), data)


# ---- the registry ----

@dataclass(frozen=True)
class Model:
    name: str
    text: str                 # the model text, as a model file writes it
    outputs: tuple            # the output formulas
    stoichiometry: list
    residuals: object         # f(a, data) -> residuals, Jacobian
    computed: object          # f(a, data) -> outputs (n x no), their derivatives (n x no x np)

    def data(self, totals, conditions, observed):
        return Data(self.stoichiometry, totals, conditions, observed)


ONE_TO_ONE_TEXT = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)"
ONE_TO_TWO_TEXT = "F1 + F2 + A1*F1*F2 + A1*A2*F1*F2^2 - D1*Ln(F1) - D2*Ln(F2)"

MODELS = [
    Model("one_to_one_shift", ONE_TO_ONE_TEXT, ("A2*F1/D1 + A3*A1*F1*F2/D1",), ONE_TO_ONE,
          one_to_one_shift, _one_to_one_shift),
    Model("indicator_absorbance", ONE_TO_ONE_TEXT, ("A2*F2 + A3*A1*F1*F2",), ONE_TO_ONE,
          indicator_absorbance, _indicator_absorbance),
    Model("van_t_hoff_two_shifts",
          "F1 + F2 + A1*Exp(A2*(1/P1 - 1/298.15))*F1*F2 - D1*Ln(F1) - D2*Ln(F2)",
          ("A3*F1/D1 + A4*(D1 - F1)/D1", "A5*F1/D1 + A6*(D1 - F1)/D1"), ONE_TO_ONE,
          van_t_hoff_two_shifts, _van_t_hoff_two_shifts),
    Model("one_to_two_by_species", ONE_TO_TWO_TEXT,
          ("A3*F1 + A6*A1*F1*F2 + A9*A1*A2*F1*F2^2", "A4*F1 + A7*A1*F1*F2 + A10*A1*A2*F1*F2^2",
           "A5*F1 + A8*A1*F1*F2 + A11*A1*A2*F1*F2^2"), ONE_TO_TWO,
          one_to_two_by_species, lambda a, d: _one_to_two_absorbance(a, d, BENCH_LAYOUT)),
    Model("one_to_two_by_wavelength", ONE_TO_TWO_TEXT,
          ("A3*F1 + A4*A1*F1*F2 + A5*A1*A2*F1*F2^2", "A6*F1 + A7*A1*F1*F2 + A8*A1*A2*F1*F2^2",
           "A9*F1 + A10*A1*F1*F2 + A11*A1*A2*F1*F2^2"), ONE_TO_TWO,
          one_to_two_by_wavelength, lambda a, d: _one_to_two_absorbance(a, d, EXAMPLE_LAYOUT)),
    Model("competition",
          "F1 + F2 + F3 + F4 + A1*F1*F2 + A2*F1*F3 + A3*F4*F2 + A4*F4*F3"
          " - D1*Ln(F1) - D2*Ln(F2) - D3*Ln(F3) - D4*Ln(F4)",
          ("A5*F2 + A6*A1*F1*F2 + A7*A3*F4*F2", "A8*F3 + A9*A2*F1*F3 + A10*A4*F4*F3"), COMPETITION,
          competition, _competition),
    Model("acid_base_emf", "F1 + F2 + A1*F1*F2 + A2/F1 - D1*Ln(F1) - D2*Ln(F2)", ("A3 + A4*Log10(F1)",),
          ONE_TO_ONE, acid_base_emf, _acid_base_emf),
]


def _squeeze(text):
    return "".join(text.split())


def model_for(text, outputs):
    """The model whose text and output formulas these are (blanks ignored)."""
    key = (_squeeze(text), tuple(_squeeze(o) for o in outputs))
    for m in MODELS:
        if (_squeeze(m.text), tuple(_squeeze(o) for o in m.outputs)) == key:
            return m
    raise KeyError(f"no numpy model is written for the model text {text!r} with outputs {list(outputs)}")


# Ties (equal_to) that the examples use: value and gradient by A1..An (0-based indexes).
TIES = {
    "A5+A4-A3": (lambda a: a[4] + a[3] - a[2], {4: 1.0, 3: 1.0, 2: -1.0}),
}


def tie_for(text):
    try:
        return TIES[_squeeze(text)]
    except KeyError:
        raise KeyError(f"no numpy form is written for the tie {text!r}") from None
