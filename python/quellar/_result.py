"""The result of a fit: the C++ side's record (values, standard errors, covariance and
correlation of the adjustable parameters, statistics, points) as pandas tables, with the 95%
confidence intervals derived here from the standard errors and the degrees of freedom."""
import html
import math

import numpy as np
import pandas as pd

from ._stats import t_quantile


def _nan(v):
    return math.nan if v is None else float(v)


class FitResult:
    """What a fit produced.

    - parameters: DataFrame by label: value, se (asymptotic standard error), ci95_low/ci95_high
      (value -+ t(0.975, n - p) se), scale, log10 and log10_se (for a positive value), module_sd (the
      module's SD, --engine module only), flags ("adjusted", "fixed", "tied", "at minimum", ...).
    - correlation, covariance: DataFrames over the adjustable parameters (empty without SEs).
    - points: DataFrame, one row per data point: line, use, solved, x (the plot's axis), the
      species data and conditions by label, per output <label>_observed (the replicate mean),
      <label>_computed, <label>_residual and <label>_weight, and free_<species> (the free values).
    - statistics (dict), converged, stop, iterations, note, warnings, engine, report_json (the
      text ``quellar fit --json`` prints).
    """

    def __init__(self, record, model=None, data=None, engine="trust-region", max_iterations=100):
        self.record = record
        self._model = model
        self._data = data
        self._max_iterations = max_iterations
        self.engine = record["engine"]
        self.converged = bool(record["converged"])
        self.stop = record["stop"]
        self.note = record["note"]
        self.iterations = record["iterations"]
        self.statistics = dict(record["statistics"])
        self.warnings = list(record["warnings"])
        self.report_json = record["report_json"]
        self.title = record["model"]["title"]
        self.parameters = self._parameter_table()
        self.covariance = self._matrix("covariance")
        self.correlation = self._correlation()
        self.points = self._point_table()

    # -- tables ------------------------------------------------------------------------------

    @property
    def degrees_of_freedom(self):
        return self.statistics["degrees_of_freedom"]

    @property
    def values(self):
        """The fitted values of every parameter, in the model's order."""
        return [p["value"] for p in self.record["parameters"]]

    def _parameter_table(self):
        dof = self.statistics["degrees_of_freedom"]
        t = t_quantile(0.975, dof) if dof > 0 else math.nan
        rows = []
        for p in self.record["parameters"]:
            se = _nan(p["se"])
            low = p.get("ci95_low", p["value"] - t * se if not math.isnan(se) else None)
            high = p.get("ci95_high", p["value"] + t * se if not math.isnan(se) else None)
            rows.append({"label": p["label"], "value": p["value"], "se": se, "ci95_low": _nan(low),
                         "ci95_high": _nan(high), "scale": p["scale"], "log10": _nan(p["log10_value"]),
                         "log10_se": _nan(p["log10_se"]), "module_sd": _nan(p["module_sd"]), "flags": p["flags"]})
        return pd.DataFrame(rows).set_index("label")

    def _matrix(self, key):
        labels = self.record["adjusted"]
        m = self.record[key]
        if not m:
            return pd.DataFrame(index=pd.Index([], name="parameter"))
        return pd.DataFrame(np.array(m, dtype=float), index=pd.Index(labels, name="parameter"), columns=labels)

    def _correlation(self):
        if self.record["correlation"]:
            return self._matrix("correlation")
        if self.covariance.empty:
            return self.covariance.copy()
        c = self.covariance.to_numpy()
        d = np.sqrt(np.diag(c))
        with np.errstate(divide="ignore", invalid="ignore"):
            r = c / np.outer(d, d)
        return pd.DataFrame(r, index=self.covariance.index, columns=self.covariance.columns)

    def _point_table(self):
        m = self.record["model"]
        species = [s["label"] for s in m["species"]]
        conditions = [c["label"] for c in m["conditions"]]
        outputs = [o["label"] for o in m["outputs"]]
        rows = []
        for p in self.record["points"]:
            row = {"line": p["line"], "use": p["use"], "solved": p["solved"], "x": p["x"]}
            row.update(zip(species, p["data"]))
            row.update(zip(conditions, p["conditions"]))
            for label, o in zip(outputs, p["outputs"]):
                row[f"{label}_observed"] = _nan(o["mean"])
                row[f"{label}_computed"] = o["computed"]
                row[f"{label}_residual"] = _nan(o["residual"])
                row[f"{label}_weight"] = o["weight"]
            row.update({f"free_{s}": v for s, v in zip(species, p["free"])})
            rows.append(row)
        return pd.DataFrame(rows)

    # -- display -----------------------------------------------------------------------------

    def _headline(self):
        s = self.statistics
        state = "converged" if self.converged else "NOT converged"
        stop = f" ({self.stop})" if self.stop else ""
        return (f"{self.title or 'fit'}: {self.engine} engine, {state}{stop} after {self.iterations} iterations; "
                f"n = {s['observations']}, p = {s['adjustable']}, s2 = {s['s2']:.6g}, "
                f"weighted SS = {s['weighted_sum_of_squares']:.6g}")

    def summary(self) -> str:
        text = self._headline() + "\n\n" + self.parameters.to_string()
        if not self.correlation.empty:
            text += "\n\ncorrelation\n" + self.correlation.round(4).to_string()
        if self.note:
            text += "\n\n" + self.note
        for w in self.warnings:
            text += "\nwarning: " + w
        return text

    def __repr__(self):
        return self.summary()

    def _repr_html_(self):
        parts = [f"<p><b>{html.escape(self._headline())}</b></p>", self.parameters.to_html(float_format="{:.6g}".format)]
        if not self.correlation.empty:
            parts += ["<p>correlation</p>", self.correlation.to_html(float_format="{:.4f}".format)]
        s = self.statistics
        stats = {k: v for k, v in s.items() if not isinstance(v, dict)}
        parts.append(pd.DataFrame([stats]).to_html(index=False))
        if self.note:
            parts.append(f"<p>{html.escape(self.note)}</p>")
        parts += [f"<p>warning: {html.escape(w)}</p>" for w in self.warnings]
        return "<div class='quellar-fit'>" + "".join(parts) + "</div>"

    def plot(self, output=None, figsize=(7.5, 6)):
        """The data, the fitted curves and the residuals beneath (matplotlib); returns the Figure."""
        from ._plot import plot_fit
        return plot_fit(self, output=output, figsize=figsize)

    # -- Monte Carlo ---------------------------------------------------------------------------

    def monte_carlo(self, n: int, seed: int = 0, processes=None):
        """Refits `n` data sets simulated at the fitted values, each observation at a fitted point
        with Gaussian noise of standard deviation sqrt(s2 / w) (w its weight: 1, mean^-e or
        1/sigma^2), from the fitted values. Returns a MonteCarloResult."""
        from ._montecarlo import monte_carlo
        return monte_carlo(self, n, seed=seed, processes=processes)
