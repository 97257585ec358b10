"""Model files read into least-squares problems, fitted with scipy.optimize.least_squares.

A model file (model.toml with its data.csv, as `quellar fit` reads them) becomes a Problem: its
numpy model (models.py, matched by the model text), the fitted points, the starting values, the
adjustable parameters, their maxima and ties. fit() runs least_squares on the adjustable
parameters with the analytic Jacobian and gives the values, the standard errors
sqrt(s^2 (J^T J)^-1) with s^2 = sum r^2 / (observations - adjustable), the residual sum and the
counts of evaluations.
"""
import csv
import math
import os
import time
import tomllib
from dataclasses import dataclass, field

import numpy as np
from scipy.optimize import least_squares

import models
from equilibrium import NoEquilibrium

# Selection codes of a point: fitted, computed only, or the datum of species 1..12 searched.
FITTED = "Y"
SEARCHED = "123456789ABCDEFGHIJKL"
# Every residual of a trial point without an equilibrium (finite: MINPACK's norm needs it).
REJECTED = 1e100


@dataclass
class Parameter:
    label: str
    value: float
    adjustable: bool
    maximum: float = math.inf
    equal_to: str = ""


@dataclass
class Problem:
    path: str
    title: str
    model: models.Model
    parameters: list
    data: models.Data
    searched: list = field(default_factory=list)   # (line, species, totals, conditions, observed)
    settings: dict = field(default_factory=dict)

    @property
    def adjustable(self):
        return np.array([p.adjustable for p in self.parameters])

    @property
    def start(self):
        return np.array([p.value for p in self.parameters], dtype=float)

    def full(self, x):
        """All parameters from the adjustable ones, ties applied in parameter order."""
        a = self.start
        a[self.adjustable] = x
        for i, p in enumerate(self.parameters):
            if p.equal_to:
                a[i] = models.tie_for(p.equal_to)[0](a)
        return a

    def residuals(self, x):
        """Residuals and Jacobian by the adjustable parameters (ties followed through). Where
        the constants have no equilibrium, every residual is REJECTED: the trial step that led
        there raises the sum of squares past any other and is refused."""
        a = self.full(x)
        try:
            r, J = self.model.residuals(a, self.data)
        except NoEquilibrium:
            m, n = self.data.observations, int(self.adjustable.sum())
            return np.full(m, REJECTED), np.zeros((m, n))
        J = J.copy()
        for i, p in enumerate(self.parameters):
            if p.equal_to:
                for k, g in models.tie_for(p.equal_to)[1].items():
                    J[:, k] += g * J[:, i]
        return r, J[:, self.adjustable]


def _columns(table, key, label, count):
    if key in table:
        return list(table[key])
    return [label] if count == 1 else [f"{label}_{k}" for k in range(1, count + 1)]


def _number(cell):
    cell = cell.strip()
    return float(cell) if cell else math.nan


def load(path):
    """Reads a model file and its data file into a Problem."""
    with open(path, "rb") as f:
        t = tomllib.load(f)
    species = t["species"]
    for s, sp in enumerate(species, start=1):
        if "".join(sp["total"].split()) != f"D{s}" or sp.get("maximum"):
            raise ValueError(f"{path}: species {s}: only a total D{s} without a maximum is written in numpy")
    model = models.model_for(t["model"], [o["formula"] for o in t["output"]])
    parameters = []
    for p in t["parameter"]:
        tied = bool(p.get("equal_to"))
        parameters.append(Parameter(p["label"], float(p["value"]), bool(p.get("adjustable", not tied)),
                                    float(p.get("maximum", math.inf)), p.get("equal_to", "")))
    species_columns = [sp.get("column", sp["label"]) for sp in species]
    condition_columns = [c.get("column", c["label"]) for c in t.get("condition", [])]
    output_columns = [_columns(o, "columns", o["label"], int(o.get("replicates", 1))) for o in t["output"]]
    replicates = max(len(c) for c in output_columns)
    data_section = t.get("data", {})
    data_path = os.path.join(os.path.dirname(path), data_section.get("file", "data.csv"))
    use_column = data_section.get("use", "use")

    totals, conditions, observed, searched = [], [], [], []
    with open(data_path, newline="") as f:
        for line, row in enumerate(csv.DictReader(f), start=2):
            use = (row.get(use_column) or FITTED).strip() or FITTED
            d = [_number(row[c]) for c in species_columns]
            pc = [_number(row[c]) for c in condition_columns]
            obs = [[_number(row[c]) for c in cols] + [math.nan] * (replicates - len(cols)) for cols in output_columns]
            if use == FITTED:
                totals.append(d)
                conditions.append(pc)
                observed.append(obs)
            elif use in SEARCHED:
                searched.append((line, SEARCHED.index(use) + 1, d, pc, obs))
    data = model.data(totals, conditions, observed)
    return Problem(path, t.get("title", ""), model, parameters, data, searched, t.get("settings", {}))


@dataclass
class FitResult:
    method: str
    values: np.ndarray        # every parameter
    se: np.ndarray            # standard error of every parameter (NaN for a fixed one)
    correlation: np.ndarray   # of the adjustable parameters
    residual_sum: float       # sum of r^2 (least_squares' cost is half of it)
    cost: float
    observations: int
    nfev: int
    njev: int
    status: int
    message: str
    seconds: float


def fit(problem, method="trf", tight=False, x0=None):
    """Fits the adjustable parameters from the model file's start (or x0) with the analytic
    Jacobian; times the whole fit (the warm start of the equilibrium is cleared first),
    standard errors included. tight: xtol = ftol = gtol = 1e-15."""
    adjustable = problem.adjustable
    x0 = problem.start[adjustable] if x0 is None else np.asarray(x0, dtype=float)
    cache = {}

    def fun(x):
        r, J = problem.residuals(x)
        cache["x"], cache["J"] = x.copy(), J
        return r

    def jac(x):
        if "x" not in cache or not np.array_equal(cache["x"], x):
            fun(x)
        return cache["J"]

    # Scaled by the Jacobian's columns: the constants and the shifts or absorptivities differ by
    # orders of magnitude (from the four-species start, unit scaling ends at a constant near 0).
    options = dict(method=method, jac=jac, x_scale="jac")
    if tight:
        options.update(xtol=1e-15, ftol=1e-15, gtol=1e-15)
    upper = np.array([p.maximum for p in problem.parameters])[adjustable]
    if method != "lm" and np.any(np.isfinite(upper)):
        options["bounds"] = (-np.inf, upper)

    problem.data.equilibrium.reset()
    started = time.perf_counter()
    sol = least_squares(fun, x0, **options)
    r, J = problem.residuals(sol.x)
    values = problem.full(sol.x)
    m, n = J.shape
    residual_sum = float(r @ r)
    s2 = residual_sum / (m - n)
    _, sv, vt = np.linalg.svd(J, full_matrices=False)
    covariance = s2 * (vt.T / sv**2) @ vt
    seconds = time.perf_counter() - started

    se = np.full(len(values), math.nan)
    se[adjustable] = np.sqrt(np.diag(covariance))
    # a tied parameter: the delta method through its tie
    index = np.flatnonzero(adjustable)
    for i, p in enumerate(problem.parameters):
        if p.equal_to:
            g = np.zeros(len(values))
            for k, v in models.tie_for(p.equal_to)[1].items():
                g[k] = v
            gi = g[index]
            se[i] = math.sqrt(gi @ covariance @ gi)
    d = np.sqrt(np.diag(covariance))
    return FitResult(method + ("-tight" if tight else ""), values, se, covariance / np.outer(d, d), residual_sum,
                     float(sol.cost), m, int(sol.nfev), int(sol.njev or 0), int(sol.status), sol.message, seconds)


def median_time(problem, method, repeats, tight=False):
    """Median wall time of `repeats` whole fits, and the result of the last one."""
    times, result = [], None
    for _ in range(repeats):
        result = fit(problem, method, tight)
        times.append(result.seconds)
    return float(np.median(times)), result


def as_json(problem, result):
    names = [p.label for p in problem.parameters]
    return {
        "method": result.method,
        "parameters": names,
        "adjustable": [bool(v) for v in problem.adjustable],
        "values": [float(v) for v in result.values],
        "se": [None if math.isnan(v) else float(v) for v in result.se],
        "correlation": [[float(v) for v in row] for row in result.correlation],
        "residual_sum": result.residual_sum,
        "cost": result.cost,
        "observations": result.observations,
        "nfev": result.nfev,
        "njev": result.njev,
        "status": result.status,
        "message": result.message,
    }

