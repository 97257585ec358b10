"""result.plot(): the observations and the fitted curves against the plot's x axis (the model's
[plot] x, else the datum or condition that varies most), the residuals beneath, and the fitted
constants beside, as fit.svg of the program shows them."""
import math

import numpy as np


def _constants_text(result):
    lines = []
    for label, p in result.parameters.iterrows():
        if p["flags"] == "fixed":
            continue
        if p["scale"] == "log10" and not math.isnan(p["log10"]):
            se = "" if math.isnan(p["log10_se"]) else f" ± {p['log10_se']:.3g}"
            lines.append(f"log {label} = {p['log10']:.4g}{se}")
        else:
            se = "" if math.isnan(p["se"]) else f" ± {p['se']:.3g}"
            lines.append(f"{label} = {p['value']:.5g}{se}")
    return "\n".join(lines)


def plot_fit(result, output=None, figsize=(7.5, 6)):
    import matplotlib.pyplot as plt

    record = result.record
    outputs = [o["label"] for o in record["model"]["outputs"]]
    chosen = range(len(outputs)) if output is None else [outputs.index(output) if isinstance(output, str) else output]
    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=figsize, gridspec_kw={"height_ratios": [3, 1]})
    points = result.points
    x = points["x"].to_numpy(dtype=float)
    series = record["series"] or [list(range(len(points)))]
    curves = {(c["output"], c["series"]): c for c in record["curves"]}
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    many = len(series) > 1
    for o in chosen:
        label = outputs[o]
        for s, members in enumerate(series):
            colour = colours[(s if many else o) % len(colours)]
            idx = np.array(members, dtype=int)
            name = f"{label}, titration {s + 1}" if many else label
            observed = points[f"{label}_observed"].to_numpy(dtype=float)[idx]
            fitted = points["use"].to_numpy()[idx] == "Y"
            top.plot(x[idx][fitted], observed[fitted], "o", color=colour, mfc="none", label=name)
            if (~fitted).any():
                top.plot(x[idx][~fitted], observed[~fitted], "x", color=colour)
            curve = curves.get((o, s))
            if curve and curve["x"]:
                top.plot(curve["x"], curve["y"], "-", color=colour)
            else:
                top.plot(x[idx], points[f"{label}_computed"].to_numpy(dtype=float)[idx], "-", color=colour)
            residual = points[f"{label}_residual"].to_numpy(dtype=float)[idx]
            bottom.plot(x[idx][fitted], residual[fitted], "o", color=colour, mfc="none", ms=4)
    bottom.axhline(0.0, color="0.5", lw=0.8)
    if record["x_log"]:
        top.set_xscale("log")
    bottom.set_xlabel(record["x_label"] or "point")
    top.set_ylabel("observed and computed")
    bottom.set_ylabel("residual")
    top.set_title(result.title or "fit")
    top.legend(fontsize="small", loc="best")
    top.text(1.02, 1.0, _constants_text(result), transform=top.transAxes, va="top", fontsize="small")
    fig.tight_layout()
    return fig
