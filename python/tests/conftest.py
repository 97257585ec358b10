"""Shared fixtures: the repository, the program quellar of the same build, and a 1:1 model built
in code with its data (the bundled nmr-1to1 example)."""
import os
import pathlib
import subprocess

import pandas as pd
import pytest

import quellar

ROOT = pathlib.Path(os.environ.get("QUELLAR_SOURCE", pathlib.Path(__file__).resolve().parents[2]))
EXAMPLES = sorted(p.parent.name for p in (ROOT / "examples").glob("*/model.toml"))


def quellar_program():
    """The program built beside the package: build/bin/quellar for build/python/quellar."""
    if "QUELLAR_BIN" in os.environ:
        return pathlib.Path(os.environ["QUELLAR_BIN"])
    package = pathlib.Path(quellar.__file__).resolve().parent
    return package.parents[1] / "bin" / "quellar"


@pytest.fixture(scope="session")
def program():
    path = quellar_program()
    if not path.exists():
        pytest.skip(f"the program quellar is not built at {path}")
    return path


def run_program(program, *args, cwd=None):
    return subprocess.run([str(program), *map(str, args)], capture_output=True, text=True, cwd=cwd)


def program_error(program, *args):
    """The one-line message of a refused command (after 'quellar: error: ')."""
    done = run_program(program, *args)
    assert done.returncode == 1, done.stdout + done.stderr
    prefix = "quellar: error: "
    lines = [line for line in done.stderr.splitlines() if line.startswith(prefix)]
    assert len(lines) == 1, done.stderr
    return lines[0][len(prefix):]


def nmr_model(data=None, **changes):
    """The nmr-1to1 example as a quellar.Model (its data file as a DataFrame)."""
    keys = dict(
        model="F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)",
        species=[quellar.Species("host", total="D1", column="host_total"),
                 {"label": "guest", "total": "D2", "column": "guest_total"}],
        parameters=[quellar.Parameter("K", 300.0), quellar.Parameter("delta_free", 7.0),
                    quellar.Parameter("delta_complex", 8.5)],
        outputs=[quellar.Output("delta_obs", "A2*F1/D1 + A3*A1*F1*F2/D1")],
        title="1:1 NMR titration",
        plot={"x": "guest_total"},
    )
    keys.update(changes)
    if data is None:
        data = pd.read_csv(ROOT / "examples" / "nmr-1to1" / "data.csv")
    return quellar.Model(data=data, **keys)
