"""A model built in code: the model file's tables as Python records, and the data as a pandas
DataFrame (or a mapping of column names to arrays). For a fit it is written as a model file and
a data file in a private temporary directory, which the program's readers check exactly as they
check files on disk; the directory is removed afterwards."""
import contextlib
import dataclasses
import math
import os
import shutil
import tempfile
from typing import Any, Mapping, Optional, Sequence

import numpy as np
import pandas as pd

from . import _quellar
from ._errors import DataError

MODEL_FILE = "model.toml"
DATA_FILE = "data.csv"


@dataclasses.dataclass
class Species:
    """A [[species]] table: F<n> and D<n> in the formulas."""
    label: str
    total: Optional[str] = None
    maximum: Optional[str] = None
    column: Optional[str] = None


@dataclasses.dataclass
class Parameter:
    """A [[parameter]] table: A<n> in the formulas."""
    label: str
    value: float
    adjustable: Optional[bool] = None
    minimum: Any = None
    maximum: Any = None
    scale: Optional[str] = None
    equal_to: Optional[str] = None


@dataclasses.dataclass
class Condition:
    """A [[condition]] table: P<n> in the formulas."""
    label: str
    column: Optional[str] = None


@dataclasses.dataclass
class Output:
    """An [[output]] table."""
    label: str
    formula: str
    replicates: Optional[int] = None
    columns: Optional[Sequence[str]] = None
    sigma: Optional[str] = None


def _table(item):
    """A record as the keys of its table: a dataclass without its unset fields, or a mapping as
    given (the reader refuses keys it does not know)."""
    if dataclasses.is_dataclass(item):
        return {k: v for k, v in dataclasses.asdict(item).items() if v is not None}
    if isinstance(item, Mapping):
        return dict(item)
    raise TypeError(f"expected a mapping or a quellar record, not {type(item).__name__}")


def _toml_value(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (int, np.integer)):
        return str(int(v))
    if isinstance(v, (float, np.floating)):
        v = float(v)
        if math.isnan(v):
            return "nan"
        if math.isinf(v):
            return "inf" if v > 0 else "-inf"
        return repr(v)
    if isinstance(v, str):
        return '"' + "".join(_toml_char(c) for c in v) + '"'
    if isinstance(v, (list, tuple)):
        return "[" + ", ".join(_toml_value(x) for x in v) + "]"
    raise TypeError(f"a model key cannot hold a {type(v).__name__}")


def _toml_char(c):
    if c == '"':
        return '\\"'
    if c == "\\":
        return "\\\\"
    if ord(c) < 0x20 or c == "\x7f":
        return f"\\u{ord(c):04x}"
    return c


def _toml_keys(table):
    return "".join(f"{_toml_key(k)} = {_toml_value(v)}\n" for k, v in table.items())


def _toml_key(k):
    k = str(k)
    return k if k and all(c.isalnum() or c in "_-" for c in k) else _toml_value(k)


def _data_frame(data):
    if isinstance(data, pd.DataFrame):
        return data
    if isinstance(data, Mapping):
        return pd.DataFrame({k: np.asarray(v) for k, v in data.items()})
    raise TypeError(f"data must be a pandas DataFrame or a mapping of column names to arrays, not {type(data).__name__}")


def write_data(data, path):
    """Writes a DataFrame (or mapping of arrays) as the program's data file. A missing value
    (NaN, None) is an empty cell: no observation in an observation column, the default Y in the
    selection column, and refused in a species' or condition's column. More rows than the module
    takes are refused before anything is written."""
    frame = _data_frame(data)
    limit = _quellar.limits["points"]
    if len(frame) > limit:
        raise DataError(f"{DATA_FILE}: {len(frame)} data rows; the module takes at most {limit} points")
    frame.to_csv(path, index=False, na_rep="", float_format=None)


class Model:
    """A model built in code, with the keys of the model file:

        quellar.Model(model="F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)",
                      species=[quellar.Species("host", column="H"), {"label": "guest", "column": "G"}],
                      parameters=[quellar.Parameter("K", 300, scale="log10"), ...],
                      outputs=[quellar.Output("delta", "A2*F1/D1 + A3*A1*F1*F2/D1")],
                      data=frame)

    Records are quellar.Species / Parameter / Condition / Output or mappings with the model
    file's keys; `settings`, `plot` are mappings of those tables' keys; `use` names the
    selection column. Every check is the program's, on the files written for the fit."""

    def __init__(self, model: str, species=(), parameters=(), outputs=(), conditions=(), data=None,
                 settings: Optional[Mapping] = None, plot: Optional[Mapping] = None, title: str = "",
                 use: Optional[str] = None):
        self.model = model
        self.species = list(species)
        self.parameters = list(parameters)
        self.outputs = list(outputs)
        self.conditions = list(conditions)
        self.data = None if data is None else _data_frame(data)
        self.settings = dict(settings or {})
        self.plot = dict(plot or {})
        self.title = title
        self.use = use

    def with_data(self, data):
        """The same model with other data."""
        copy = Model(self.model, self.species, self.parameters, self.outputs, self.conditions, data,
                     self.settings, self.plot, self.title, self.use)
        return copy

    def model_file(self) -> str:
        """The model file's text."""
        text = ""
        if self.title:
            text += f"title = {_toml_value(self.title)}\n"
        text += f"model = {_toml_value(self.model)}\n"
        for name, items in (("species", self.species), ("parameter", self.parameters),
                            ("condition", self.conditions), ("output", self.outputs)):
            for item in items:
                text += f"\n[[{name}]]\n" + _toml_keys(_table(item))
        if self.settings:
            text += "\n[settings]\n" + _toml_keys(self.settings)
        data_keys = {"file": DATA_FILE}
        if self.use is not None:
            data_keys["use"] = self.use
        text += "\n[data]\n" + _toml_keys(data_keys)
        if self.plot:
            text += "\n[plot]\n" + _toml_keys(self.plot)
        return text

    def write(self, directory) -> str:
        """Writes model.toml and data.csv into `directory`; returns the model file's path."""
        path = os.path.join(directory, MODEL_FILE)
        with open(path, "w", encoding="utf-8") as f:
            f.write(self.model_file())
        if self.data is not None:
            write_data(self.data, os.path.join(directory, DATA_FILE))
        return path

    def __repr__(self):
        rows = "none" if self.data is None else str(len(self.data))
        return (f"quellar.Model({self.model!r}, {len(self.species)} species, {len(self.parameters)} parameters, "
                f"{len(self.outputs)} outputs, data rows: {rows})")


@contextlib.contextmanager
def private_directory():
    """A temporary directory, removed afterwards, and the prefix to strip from messages."""
    directory = tempfile.mkdtemp(prefix="quellar-")
    try:
        yield directory
    finally:
        shutil.rmtree(directory, ignore_errors=True)
