"""The documented install: `cmake --install build --component python --prefix P` gives a package
that imports and fits from P alone (no build tree, no PYTHONPATH into it)."""
import os
import pathlib
import subprocess
import sys

import pytest

import quellar
from conftest import ROOT


def test_cmake_install_gives_a_working_package(tmp_path):
    build = pathlib.Path(quellar.__file__).resolve().parents[2]
    if not (build / "CMakeCache.txt").exists():
        pytest.skip("the package is not the one of a build tree")
    done = subprocess.run(["cmake", "--install", str(build), "--component", "python", "--prefix", str(tmp_path)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    (site,) = [p.parent for p in tmp_path.glob("lib/*/*/quellar/__init__.py")]
    script = ("import quellar, sys; r = quellar.fit(sys.argv[1]); "
              "print(quellar.__file__); print(repr(r.values))")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(site.parent)
    run = subprocess.run([sys.executable, "-c", script, str(ROOT / "examples" / "nmr-1to1" / "model.toml")],
                         capture_output=True, text=True, env=env, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    where, values = run.stdout.splitlines()
    assert where.startswith(str(tmp_path))
    assert eval(values) == quellar.fit(ROOT / "examples" / "nmr-1to1" / "model.toml").values
