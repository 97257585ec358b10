"""Checks of the numpy models: the equilibrium against the closed form of 1:1 binding, and every
analytic Jacobian against central differences.

    /usr/bin/python3 -m unittest discover -s bench/scipy -p 'test_*.py'
"""
import glob
import math
import os
import unittest

try:
    import numpy as np
    import scipy.optimize  # noqa: F401
except ImportError as e:
    raise unittest.SkipTest(f"numpy and scipy are needed ({e}); run with /usr/bin/python3")

import fitting
import models
import nist
import nist_models
from equilibrium import Equilibrium, NoEquilibrium

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MODEL_FILES = sorted(glob.glob(os.path.join(ROOT, "examples", "*", "model.toml")) +
                     glob.glob(os.path.join(ROOT, "tests", "data", "bench", "*", "model.toml")))


def central_differences(f, x, relative=1e-6):
    columns = []
    for k in range(len(x)):
        h = relative * max(abs(x[k]), 1e-8)
        up, down = x.copy(), x.copy()
        up[k] += h
        down[k] -= h
        columns.append((f(up) - f(down)) / (2 * h))
    return np.stack(columns, axis=1)


def assert_columns_close(test, analytic, numeric, tolerance, what):
    for k in range(analytic.shape[1]):
        scale = np.max(np.abs(numeric[:, k]))
        error = np.max(np.abs(analytic[:, k] - numeric[:, k])) / scale
        test.assertLess(error, tolerance, f"{what}: column {k + 1}")


class EquilibriumTest(unittest.TestCase):
    def test_one_to_one_matches_the_closed_form(self):
        # (K, host total, guest total): guest in excess, host in excess, equal, either absent
        cases = [(1500.0, 1e-3, 6e-3), (2e5, 5e-5, 1e-6), (850.0, 1e-3, 1e-3), (1e4, 1e-3, 0.0), (1e4, 0.0, 2e-3)]
        for K, h, g in cases:
            F, C, _, _ = Equilibrium(models.ONE_TO_ONE, np.array([[h, g]])).solve([K])
            b = 1 + K * (g - h)   # K F^2 + b F - h = 0 for the free host F
            free_host = h if g == 0 else (0.0 if h == 0 else (-b + math.sqrt(b * b + 4 * K * h)) / (2 * K))
            self.assertAlmostEqual(F[0, 0], free_host, delta=1e-13 * max(h, 1e-30), msg=(K, h, g))
            self.assertAlmostEqual(F[0, 0] + C[0, 0], h, delta=1e-13 * max(h, 1e-30))
            self.assertAlmostEqual(F[0, 1] + C[0, 0], g, delta=1e-13 * max(g, 1e-30))

    def test_a_constant_that_is_not_positive_has_no_equilibrium(self):
        eq = Equilibrium(models.ONE_TO_TWO, np.array([[1e-3, 2e-3]]))
        for beta in ([1e4, -5.0], [0.0, 1e7], [math.nan, 1.0]):
            with self.assertRaises(NoEquilibrium, msg=beta):
                eq.solve(beta)


class JacobianTest(unittest.TestCase):
    def test_model_files(self):
        for path in MODEL_FILES:
            problem = fitting.load(path)
            x = problem.start[problem.adjustable]
            for point in (x, x * 1.3):   # the start, and away from it
                _, J = problem.residuals(point)
                numeric = central_differences(lambda v: problem.residuals(v)[0], point)
                assert_columns_close(self, J, numeric, 1e-6, os.path.relpath(path, ROOT))

    def test_certified_problems(self):
        for path in sorted(glob.glob(os.path.join(nist.TESTED_DIR, "*.dat"))):
            name = os.path.basename(path)[:-4]
            _, certified, _, rows = nist.read_problem(path)
            x, _ = nist.observations(name, rows)
            b = np.array(certified)
            _, J = nist_models.MODELS[name](b, x)
            numeric = central_differences(lambda v: nist_models.MODELS[name](v, x)[0], b)
            assert_columns_close(self, J, numeric, 1e-6, name)

    def test_certified_values_give_the_certified_residual_sums(self):
        # a wrong model shows here first; every tested file is consistent
        for path in sorted(glob.glob(os.path.join(nist.TESTED_DIR, "*.dat"))):
            name = os.path.basename(path)[:-4]
            _, certified, rss, rows = nist.read_problem(path)
            self.assertTrue(nist.consistent(name, certified, rss, rows), name)


class RegistryTest(unittest.TestCase):
    def test_a_model_is_found_by_its_text_only(self):
        m = models.model_for("F1+F2+A1*F1*F2-D1*Ln(F1)-D2*Ln(F2)", ["A2*F1/D1 + A3*A1*F1*F2/D1"])
        self.assertEqual(m.name, "one_to_one_shift")
        with self.assertRaises(KeyError):
            models.model_for(models.ONE_TO_ONE_TEXT, ["A2*F1/D1"])


if __name__ == "__main__":
    unittest.main()
