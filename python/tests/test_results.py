"""simulate as the program simulates, the Monte Carlo refits, the plot and the notebook view."""
import io

import matplotlib
import numpy as np
import pandas as pd
import pytest

import quellar
from conftest import ROOT, nmr_model, run_program

matplotlib.use("Agg")
NMR = ROOT / "examples" / "nmr-1to1" / "model.toml"


def test_simulate_gives_the_program_numbers(program):
    done = run_program(program, "simulate", NMR, "--noise", "0.002", "--seed", "3")
    assert done.returncode == 0, done.stderr
    expected = pd.read_csv(io.StringIO(done.stdout))
    simulated = quellar.simulate(str(NMR), noise=0.002, seed=3)
    pd.testing.assert_frame_equal(simulated, expected)
    # A model built in code and other values: noise-free observations at those values.
    exact = quellar.simulate(nmr_model(), values=[850.0, 7.25, 8.1])
    again = quellar.fit(nmr_model(data=exact))
    np.testing.assert_allclose(again.values, [850.0, 7.25, 8.1], rtol=1e-6)


def test_monte_carlo_spread_matches_the_standard_errors():
    result = quellar.fit(NMR)
    mc = result.monte_carlo(40, seed=7)
    assert mc.failed == 0 and len(mc.values) == 40
    assert list(mc.values.columns) == ["K", "delta_free", "delta_complex"]
    ratio = mc.summary["sd"] / result.parameters.loc[mc.summary.index, "se"]
    assert ((ratio > 0.6) & (ratio < 1.6)).all(), ratio
    assert (abs(mc.summary["mean"] - mc.summary["fitted"]) < 3 * mc.summary["sd"]).all()
    # Seeded: the same refits again, and in worker processes too.
    pd.testing.assert_frame_equal(result.monte_carlo(40, seed=7).values, mc.values)
    pd.testing.assert_frame_equal(result.monte_carlo(6, seed=7, processes=2).values, mc.values.head(6))


def test_monte_carlo_keeps_missing_observations_missing():
    frame = nmr_model().data.copy()
    frame.loc[[2, 5], "delta_obs"] = np.nan
    result = quellar.fit(nmr_model(data=frame))
    assert result.statistics["observations"] == 20
    from quellar._montecarlo import simulated_sets
    (noisy,) = simulated_sets(result, 1, seed=1)
    assert noisy["delta_obs"].isna().tolist() == frame["delta_obs"].isna().tolist()


@pytest.mark.parametrize("example", ["nmr-1to1", "nmr-4-titrations", "uvvis-1to2"])
def test_plot_and_html(example):
    result = quellar.fit(ROOT / "examples" / example / "model.toml")
    fig = result.plot()
    top, bottom = fig.axes
    outputs = len(result.record["model"]["outputs"])
    series = max(1, len(result.record["series"]))
    assert len(top.get_lines()) >= 2 * outputs * series  # the observations and a curve each
    assert len(bottom.get_lines()) == outputs * series + 1  # the residuals and the zero line
    fig.savefig(io.BytesIO(), format="png")
    page = result._repr_html_()
    for label in result.parameters.index:
        assert label in page
    assert "correlation" in page and "<table" in page
    assert "converged" in repr(result)
