"""The package's calls: fit, simulate, fit_many. A model is a model file's path (its data file
named in [data], or `data` given) or a quellar.Model; data may be a data file's path or a
DataFrame."""
import io
import multiprocessing
import os
from typing import Optional, Sequence

import pandas as pd

from . import _quellar
from ._errors import QuellarError
from ._model import DATA_FILE, Model, private_directory, write_data
from ._result import FitResult

ENGINES = ("trust-region", "module")


def _paths(model, data, directory):
    """The model file and data file to read (data "" : the model file's own), writing what is
    given in memory into `directory`."""
    if isinstance(model, Model):
        if data is not None:
            if isinstance(data, (str, os.PathLike)):
                data = pd.read_csv(data, keep_default_na=False, na_values=[""])
            model = model.with_data(data)
        if model.data is None:
            raise TypeError("a quellar.Model needs data (a DataFrame or a mapping of arrays) to fit or simulate")
        return model.write(directory), ""
    if not isinstance(model, (str, os.PathLike)):
        raise TypeError(f"model must be a model file's path or a quellar.Model, not {type(model).__name__}")
    if data is None:
        return os.fspath(model), ""
    if isinstance(data, (str, os.PathLike)):
        return os.fspath(model), os.fspath(data)
    path = os.path.join(directory, DATA_FILE)
    write_data(data, path)
    return os.fspath(model), path


def _call(function, directory, *args, **kwargs):
    """Calls into the extension; the messages name the files written for a Model or DataFrame
    by their plain names (model.toml, data.csv), not by the private directory."""
    try:
        return function(*args, **kwargs)
    except QuellarError as e:
        message = str(e).replace(directory + os.sep, "")
        if message == str(e):
            raise
        raise type(e)(message) from None


def _check_engine(engine):
    if engine not in ENGINES:
        raise ValueError(f"engine must be one of {ENGINES}, not {engine!r}")


def fit(model, data=None, *, engine: str = "trust-region", max_iterations: int = 100, threads: int = 0,
        start: Optional[Sequence[float]] = None, curves: bool = True) -> FitResult:
    """Fits a model to its data as ``quellar fit MODEL [--data FILE]`` does, with the same
    engine by default and the same results to the last bit.

    `start` replaces the starting values of every parameter (in the model's order); `threads`
    sets the threads the module spreads the points over (0: its default); `curves` computes the
    smooth fitted curves of result.plot() (with every parameter fixed at its fitted value).
    Raises ModelError, DataError or FitError with the command line's message."""
    _check_engine(engine)
    with private_directory() as directory:
        model_path, data_path = _paths(model, data, directory)
        record = _call(_quellar.fit, directory, model_path, data_path, engine=engine,
                       max_iterations=int(max_iterations), threads=int(threads),
                       values=[float(v) for v in (start or [])], curves=bool(curves))
    return FitResult(record, model=model, data=data, engine=engine, max_iterations=max_iterations)


def _simulated_frame(record):
    text = io.StringIO()
    text.write(",".join(_csv_field(h) for h in record["header"]) + "\n")
    for row in record["rows"]:
        text.write(",".join(_csv_field(f) for f in row) + "\n")
    text.seek(0)
    return pd.read_csv(text, keep_default_na=False, na_values=[""])


def _csv_field(f):
    return '"' + f.replace('"', '""') + '"' if any(c in f for c in ',"\n\r') else f


def simulate(model, data=None, *, noise: float = 0.0, seed: int = 1, values: Optional[Sequence[float]] = None,
             engine: str = "trust-region") -> pd.DataFrame:
    """The data with every observation computed at the parameters' values (the model's, or
    `values`) plus Gaussian noise of standard deviation `noise`, as ``quellar simulate`` computes
    it (the same generator: the same seed gives the same numbers). A point that searches a
    species datum gets the datum found. Returns the data file's table as a DataFrame."""
    _check_engine(engine)
    if isinstance(model, Model) and data is None and model.data is None:
        raise TypeError("simulate needs the points: data, or a quellar.Model with data")
    with private_directory() as directory:
        model_path, data_path = _paths(model, data, directory)
        record = _call(_quellar.simulate, directory, model_path, data_path, engine=engine,
                       values=[float(v) for v in (values or [])], noise=float(noise), seed=int(seed))
    frame = _simulated_frame(record)
    frame.attrs["unsolved_lines"] = list(record["unsolved_lines"])
    return frame


def _fit_one(job):
    model, data, return_exceptions, kwargs = job
    try:
        return fit(model, data, **kwargs)
    except QuellarError as e:
        if return_exceptions:
            return e
        raise


def fit_many(models: Sequence, processes: Optional[int] = None, *, data: Optional[Sequence] = None,
             context: str = "spawn", return_exceptions: bool = False, **kwargs):
    """Fits several models in worker processes, one model per process at a time (the module
    holds one model per process): a list of FitResult in the order of `models`. `data` is an
    optional list beside `models`; `kwargs` go to fit(). The first failure is raised, with its
    own class and message (with `return_exceptions`, the failed fits' exceptions stand in the
    list instead). `context` is the multiprocessing start method ("spawn" by default; "fork"
    works too when no other thread of this process is fitting at the fork)."""
    models = list(models)
    datas = list(data) if data is not None else [None] * len(models)
    if len(datas) != len(models):
        raise ValueError("data must have one entry per model")
    jobs = [(m, d, return_exceptions, kwargs) for m, d in zip(models, datas)]
    if not jobs:
        return []
    processes = processes or min(len(jobs), os.cpu_count() or 1)
    with multiprocessing.get_context(context).Pool(processes) as pool:
        return pool.map(_fit_one, jobs, chunksize=1)
