"""Monte Carlo uncertainties of a fit: refits of data simulated at the fitted values."""
import math
import os

import numpy as np
import pandas as pd

from ._errors import QuellarError


class MonteCarloResult:
    """values: DataFrame of the fitted values of the adjustable parameters, one row per
    converged refit; summary: per parameter the fitted value, the refits' mean, SD and 2.5% and
    97.5% quantiles; failed: refits that raised or did not converge."""

    def __init__(self, values, fitted, failed):
        self.values = values
        self.failed = failed
        self.summary = pd.DataFrame({
            "fitted": fitted,
            "mean": values.mean(),
            "sd": values.std(ddof=1),
            "q2.5": values.quantile(0.025),
            "q97.5": values.quantile(0.975),
        })
        self.summary.index.name = "label"

    def __repr__(self):
        return f"Monte Carlo: {len(self.values)} refits, {self.failed} failed\n" + self.summary.to_string()

    def _repr_html_(self):
        return (f"<p><b>Monte Carlo: {len(self.values)} refits, {self.failed} failed</b></p>"
                + self.summary.to_html(float_format="{:.6g}".format))


def _original_data(result):
    """The data as fitted, to keep its empty observation cells empty."""
    from ._model import Model, _data_frame
    data = result._data
    if data is not None:
        if isinstance(data, (str, os.PathLike)):
            return pd.read_csv(data, keep_default_na=False, na_values=[""])
        return _data_frame(data)
    if isinstance(result._model, Model):
        return result._model.data
    return pd.read_csv(result.record["model"]["data_file"], keep_default_na=False, na_values=[""])


def _noise_scale(result):
    """sqrt(s2 / w) of every (point, output), NaN where the output is not fitted at the point."""
    s2 = result.statistics["s2"]
    scale = np.full((len(result.record["points"]), len(result.record["model"]["outputs"])), math.nan)
    for k, p in enumerate(result.record["points"]):
        for o, out in enumerate(p["outputs"]):
            if p["use"] == "Y" and out["weight"] > 0:
                scale[k, o] = math.sqrt(s2 / out["weight"])
    return scale


def simulated_sets(result, n, seed):
    """The `n` noisy data sets, as DataFrames with the data's columns."""
    from ._api import simulate
    base = simulate(result._model, result._data, values=result.values, engine=result.engine)
    original = _original_data(result)
    scale = _noise_scale(result)
    rng = np.random.default_rng(seed)
    outputs = result.record["model"]["outputs"]
    for _ in range(n):
        frame = base.copy()
        for o, out in enumerate(outputs):
            for column in out["columns"]:
                noisy = frame[column].to_numpy(dtype=float) + rng.standard_normal(len(frame)) * np.nan_to_num(scale[:, o])
                if column in original.columns:
                    noisy = np.where(pd.isna(original[column]).to_numpy(), np.nan, noisy)
                frame[column] = noisy
        yield frame


def monte_carlo(result, n, seed=0, processes=None):
    from ._api import fit, fit_many
    if result.statistics["s2"] <= 0 or not result.converged:
        raise ValueError("Monte Carlo needs a converged fit with a positive residual variance")
    labels = result.record["adjusted"]
    options = dict(engine=result.engine, max_iterations=result._max_iterations, start=result.values, curves=False)
    frames = list(simulated_sets(result, int(n), seed))
    fits, failed = [], 0
    if processes and processes > 1:
        outcomes = fit_many([result._model] * len(frames), processes, data=frames, return_exceptions=True, **options)
    else:
        outcomes = []
        for frame in frames:
            try:
                outcomes.append(fit(result._model, frame, **options))
            except QuellarError:
                outcomes.append(None)
    for r in outcomes:
        if not hasattr(r, "converged") or not r.converged:
            failed += 1
        else:
            fits.append([r.parameters.loc[label, "value"] for label in labels])
    values = pd.DataFrame(fits, columns=labels)
    fitted = result.parameters.loc[labels, "value"]
    return MonteCarloResult(values, fitted, failed)
