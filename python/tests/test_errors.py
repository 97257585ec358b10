"""Bad input raises the package's exceptions with the command line's one-line message, and the
interpreter lives on. Each case is a model built in code; the program is run on the same files
(Model.write) and must refuse them with the same message."""
import math
import time

import numpy as np
import pandas as pd
import pytest

import quellar
from conftest import ROOT, nmr_model, program_error


def without(column):
    return nmr_model().data.drop(columns=[column])


def with_cell(column, row, value):
    frame = nmr_model().data.astype({column: float})
    frame.loc[row, column] = value
    return frame


def parameters(**changes):
    p = [quellar.Parameter("K", 300.0), quellar.Parameter("delta_free", 7.0), quellar.Parameter("delta_complex", 8.5)]
    for label, keys in changes.items():
        i = [q.label for q in p].index(label)
        p[i] = quellar.Parameter(label, **keys)
    return p


HOSTILE = [
    # (case, model, engine, exception, words of the message)
    ("missing datum column", nmr_model(data=without("guest_total")), "trust-region", quellar.DataError,
     "data.csv:1: no column 'guest_total'"),
    ("missing observation column", nmr_model(data=without("delta_obs")), "trust-region", quellar.DataError,
     "no column 'delta_obs'"),
    ("NaN in a datum cell", nmr_model(data=with_cell("host_total", 3, math.nan)), "trust-region", quellar.DataError,
     "data.csv:5: column 'host_total': empty datum of species 'host'"),
    ("infinite observation", nmr_model(data=with_cell("delta_obs", 0, math.inf)), "trust-region", quellar.DataError,
     "data.csv:2: column 'delta_obs': malformed number 'inf'"),
    ("unknown parameter in a formula", nmr_model(outputs=[quellar.Output("delta_obs", "A2*F1/D1 + A9*F2")]),
     "trust-region", quellar.ModelError, "A9"),
    ("unknown species in the model text", nmr_model(model="F1 + F3 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)"),
     "trust-region", quellar.ModelError, "F3"),
    ("unbalanced parenthesis", nmr_model(outputs=[quellar.Output("delta_obs", "A2*(F1/D1")]), "trust-region",
     quellar.ModelError, "parenthes"),
    ("unknown key", nmr_model(outputs=[{"label": "delta_obs", "formula": "A2*F1/D1", "colour": "red"}]),
     "trust-region", quellar.ModelError, "colour"),
    ("negative start refused by the module's engine", nmr_model(parameters=parameters(K={"value": -300.0})),
     "module", quellar.ModelError, "K"),
    ("zero start refused by the module's engine", nmr_model(parameters=parameters(K={"value": 0.0})),
     "module", quellar.ModelError, "K"),
    ("negative start of a log10 parameter", nmr_model(parameters=parameters(K={"value": -300.0, "scale": "log10"})),
     "trust-region", quellar.ModelError, "K"),
    ("start outside its bounds", nmr_model(parameters=parameters(K={"value": 300.0, "maximum": 100.0})),
     "trust-region", quellar.ModelError, "K"),
    ("nothing to adjust",
     nmr_model(parameters=[quellar.Parameter(q, v, adjustable=False) for q, v in
                           (("K", 300.0), ("delta_free", 7.0), ("delta_complex", 8.5))]),
     "trust-region", quellar.ModelError, "no adjustable parameter"),
    ("fewer observations than parameters", nmr_model(data=nmr_model().data.head(3)), "trust-region",
     quellar.DataError, "3 observations at fitted points for 3 adjustable parameters"),
]


@pytest.mark.parametrize("case,model,engine,error,words", HOSTILE, ids=[c[0] for c in HOSTILE])
def test_hostile_input_raises_the_program_message(program, tmp_path, case, model, engine, error, words):
    with pytest.raises(error) as raised:
        quellar.fit(model, engine=engine)
    message = str(raised.value)
    assert words in message
    assert "\n" not in message and "quellar-" not in message  # one line, no private directory
    model_path = model.write(tmp_path)
    expected = program_error(program, "fit", model_path, "--engine", engine, "--quiet")
    assert message == expected.replace(str(tmp_path) + "/", "")


def test_a_million_rows_are_refused_in_seconds(tmp_path):
    rows = 10**6
    frame = pd.DataFrame({"host_total": np.full(rows, 1e-3), "guest_total": np.linspace(0, 0.02, rows),
                          "delta_obs": np.full(rows, 7.5)})
    start = time.monotonic()
    with pytest.raises(quellar.DataError, match=r"^data.csv: 1000000 data rows; the module takes at most 600 points$"):
        quellar.fit(nmr_model(data=frame))
    assert time.monotonic() - start < 5
    # The same count of rows in a file on disk goes through the program's reader (some 3 s).
    path = tmp_path / "big.csv"
    path.write_text("host_total,guest_total,delta_obs\n" + "0.001,0.01,7.5\n" * rows)
    with pytest.raises(quellar.DataError) as raised:
        quellar.fit(ROOT / "examples" / "nmr-1to1" / "model.toml", str(path))
    assert str(raised.value) == f"{path}: 1000000 data rows; the module takes at most 600 points"


def test_files_that_are_not_there_or_not_toml(tmp_path):
    with pytest.raises(quellar.ModelError, match="absent.toml: no such model file"):
        quellar.fit(tmp_path / "absent.toml")
    bad = tmp_path / "bad.toml"
    bad.write_text("model = \n")
    with pytest.raises(quellar.ModelError, match=str(bad)):
        quellar.fit(bad)
    with pytest.raises(quellar.DataError, match="absent.csv"):
        quellar.fit(ROOT / "examples" / "nmr-1to1" / "model.toml", str(tmp_path / "absent.csv"))


def test_wrong_arguments_are_python_errors():
    with pytest.raises(TypeError):
        quellar.fit(42)
    with pytest.raises(TypeError):
        quellar.fit(nmr_model(), data=[1, 2, 3])
    with pytest.raises(ValueError):
        quellar.fit(nmr_model(), engine="newton")
    with pytest.raises(ValueError):
        quellar.fit(nmr_model(), max_iterations=0)
    with pytest.raises(quellar.QuellarError, match="2 values given for the 3 parameters"):
        quellar.simulate(nmr_model(), values=[1, 2])


def test_the_module_is_left_usable_after_failures():
    for case in HOSTILE:
        with pytest.raises(quellar.QuellarError):
            quellar.fit(case[1], engine=case[2])
    assert quellar.fit(nmr_model()).converged
