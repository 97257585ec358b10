"""The package fits as the program does: each bundled example gives the values, standard errors
and correlations of `quellar fit` on the same files (report.json), to 1e-12 relative."""
import json

import numpy as np
import pytest

import quellar
from conftest import EXAMPLES, ROOT, nmr_model, run_program


def assert_close(a, b, what):
    if a is None or b is None:
        assert a is None and b is None or (a is None and np.isnan(b)) or (b is None and np.isnan(a)), what
        return
    assert abs(a - b) <= 1e-12 * max(abs(a), abs(b)), f"{what}: {a!r} != {b!r}"


@pytest.mark.parametrize("engine", ["trust-region", "module"])
@pytest.mark.parametrize("example", EXAMPLES)
def test_example_fits_as_the_program(program, tmp_path, example, engine):
    model = ROOT / "examples" / example / "model.toml"
    done = run_program(program, "fit", model, "--engine", engine, "--quiet", "--out", tmp_path)
    if done.returncode == 1:  # refused by this engine: the package refuses it alike
        with pytest.raises(quellar.QuellarError) as e:
            quellar.fit(model, engine=engine)
        assert "quellar: error: " + str(e.value) in done.stderr
        return
    report = json.loads((tmp_path / "report.json").read_text())
    result = quellar.fit(model, engine=engine)

    assert result.converged == report["statistics"]["converged"]
    assert result.engine == report["engine"] == engine
    table = result.parameters
    assert list(table.index) == [p["label"] for p in report["parameters"]]
    for p in report["parameters"]:
        row = table.loc[p["label"]]
        assert_close(row["value"], p["value"], f"{p['label']} value")
        assert_close(None if np.isnan(row["se"]) else row["se"], p["se"], f"{p['label']} se")
        assert_close(None if np.isnan(row["module_sd"]) else row["module_sd"], p["module_sd"], f"{p['label']} module sd")
        if p["ci95"] is not None:
            assert_close(row["ci95_low"], p["ci95"][0], f"{p['label']} ci95 low")
            assert_close(row["ci95_high"], p["ci95"][1], f"{p['label']} ci95 high")
        assert_close(None if np.isnan(row["log10"]) else row["log10"], p["log10_value"], f"{p['label']} log10")
    if report["correlation"]:
        labels = report["correlation"]["parameters"]
        assert list(result.correlation.index) == labels
        np.testing.assert_allclose(result.correlation.to_numpy(), np.array(report["correlation"]["matrix"]),
                                   rtol=1e-12, atol=1e-15)
    s = report["statistics"]
    assert result.statistics["observations"] == s["observations"]
    assert_close(result.statistics["s2"], s["s2"], "s2")
    # The per-point table carries the program's computed values and residuals.
    computed = [o["computed"] for p in report["points"] for o in p["outputs"]]
    outputs = [o["label"] for o in report["outputs"]]
    mine = result.points[[f"{o}_computed" for o in outputs]].to_numpy().ravel()
    np.testing.assert_allclose(mine, computed, rtol=1e-12, atol=0)
    # And report_json is the program's report.json, but for the paths the program was given.
    assert json.loads(result.report_json)["parameters"] == report["parameters"]


def test_confidence_intervals_from_the_standard_errors():
    # 22 observations, 3 parameters: t(0.975, 19) = 2.093024054...
    result = quellar.fit(ROOT / "examples" / "nmr-1to1" / "model.toml")
    t = (result.parameters["ci95_high"] - result.parameters["value"]) / result.parameters["se"]
    np.testing.assert_allclose(t, 2.0930240544083, rtol=1e-9)
    np.testing.assert_allclose(result.parameters["ci95_low"], result.parameters["value"] - t * result.parameters["se"])
    # The correlations are the covariance's, normalised.
    c = result.covariance.to_numpy()
    d = np.sqrt(np.diag(c))
    np.testing.assert_allclose(result.correlation.to_numpy(), c / np.outer(d, d), rtol=1e-12)


def test_a_model_built_in_code_fits_as_its_file():
    from_file = quellar.fit(ROOT / "examples" / "nmr-1to1" / "model.toml")
    in_code = quellar.fit(nmr_model())
    assert in_code.parameters["value"].tolist() == from_file.parameters["value"].tolist()
    assert in_code.parameters["se"].tolist() == from_file.parameters["se"].tolist()
    # numpy arrays in a mapping, and a DataFrame given beside a model file, do the same.
    frame = nmr_model().data
    arrays = {c: frame[c].to_numpy() for c in frame.columns}
    assert quellar.fit(nmr_model(data=arrays)).values == from_file.values
    assert quellar.fit(ROOT / "examples" / "nmr-1to1" / "model.toml", frame).values == from_file.values


def test_log10_parameters_report_the_constant_and_its_logarithm():
    model = nmr_model(parameters=[quellar.Parameter("K", 300.0, scale="log10"), quellar.Parameter("delta_free", 7.0),
                                  quellar.Parameter("delta_complex", 8.0)])
    result = quellar.fit(model)
    k = result.parameters.loc["K"]
    assert k["scale"] == "log10"
    assert k["log10"] == pytest.approx(np.log10(k["value"]), rel=1e-14)
    assert k["log10_se"] == pytest.approx(k["se"] / (k["value"] * np.log(10)), rel=1e-12)
