"""A notebook in script form: a 1:1 NMR titration fitted from Python with the quellar package.

Run it as a script (PYTHONPATH=build/python /usr/bin/python3 examples/python/fit_in_python.py)
or paste the cells (# %%) into Jupyter. It writes its figures into the directory given as the
first argument (default: a temporary directory).
"""
# %% The bundled example, exactly as `quellar fit examples/nmr-1to1/model.toml` fits it
import os
import pathlib
import sys
import tempfile

import matplotlib

matplotlib.use(os.environ.get("MPLBACKEND", "Agg"))

import numpy as np
import pandas as pd

import quellar

ROOT = pathlib.Path(__file__).resolve().parents[2]
OUT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="quellar-example-"))
OUT.mkdir(parents=True, exist_ok=True)


def main():
    result = quellar.fit(ROOT / "examples" / "nmr-1to1" / "model.toml")
    print(result.parameters[["value", "se", "ci95_low", "ci95_high"]])
    print(result.correlation.round(3))

    # %% The same binding built in code, its data designed and simulated in Python
    host = np.full(15, 1.0e-3)
    guest = np.geomspace(5e-5, 2.5e-2, 15)
    design = pd.DataFrame({"host_total": host, "guest_total": guest, "delta_obs": np.nan})
    model = quellar.Model(
        model="F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)",
        species=[quellar.Species("host", total="D1", column="host_total"),
                 quellar.Species("guest", total="D2", column="guest_total")],
        parameters=[quellar.Parameter("K", 1000.0, scale="log10"),
                    quellar.Parameter("delta_free", 7.0),
                    quellar.Parameter("delta_complex", 8.5)],
        outputs=[quellar.Output("delta_obs", "A2*F1/D1 + A3*A1*F1*F2/D1")],
        plot={"x": "D2/D1", "x_label": "equivalents of guest"},
        data=design,
        title="1:1 binding, simulated in Python",
    )
    measured = quellar.simulate(model, values=[2500.0, 7.25, 8.10], noise=0.002, seed=11)
    fitted = quellar.fit(model.with_data(measured))
    print(fitted.summary())
    k = fitted.parameters.loc["K"]
    assert fitted.converged and abs(k["log10"] - np.log10(2500.0)) < 5 * k["log10_se"]

    # %% Per-point table, plot, Monte Carlo
    print(fitted.points[["guest", "delta_obs_observed", "delta_obs_computed", "delta_obs_residual",
                         "free_host", "free_guest"]].head())
    fitted.plot().savefig(OUT / "fit.png", dpi=100)
    mc = fitted.monte_carlo(30, seed=1)
    print(mc)

    # %% Bad input is an exception with the command line's message, never a crash
    try:
        quellar.fit(model.with_data(measured.drop(columns=["guest_total"])))
    except quellar.DataError as e:
        print("refused:", e)

    # %% Several fits in parallel processes (one model per process)
    examples = sorted((ROOT / "examples").glob("*/model.toml"))
    for path, r in zip(examples, quellar.fit_many(examples, processes=2, curves=False)):
        print(f"{path.parent.name:22} converged={r.converged} s2={r.statistics['s2']:.3g}")
    print(f"figure: {OUT / 'fit.png'}")


if __name__ == "__main__":  # the guard that the worker processes of fit_many need
    main()
