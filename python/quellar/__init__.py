"""quellar: fits of chemical-equilibrium models to titration data, from Python.

    import quellar
    result = quellar.fit("examples/nmr-1to1/model.toml")   # the same fit as `quellar fit`
    result.parameters        # value, se, 95% CI, log10, ...
    result.correlation       # of the adjustable parameters
    result.points            # observed, computed, residual, free values
    result.plot()
    quellar.simulate(model, data, noise=0.002, seed=3)
    quellar.fit_many([...], processes=4)

The calculation module holds one model per process: fits from several threads of a process
run one at a time (each releases the interpreter's lock while it computes); fit_many runs
fits in parallel processes. Bad input raises ModelError, DataError or FitError (all
QuellarError) with the message the program quellar prints.
"""
from ._errors import DataError, FitError, ModelError, QuellarError
from ._model import Condition, Model, Output, Parameter, Species
from ._result import FitResult
from ._montecarlo import MonteCarloResult
from ._api import fit, fit_many, simulate

__all__ = ["fit", "fit_many", "simulate", "Model", "Species", "Parameter", "Condition", "Output", "FitResult",
           "MonteCarloResult", "QuellarError", "ModelError", "DataError", "FitError"]
