"""The models of the certified nonlinear regression problems, with analytic Jacobians.

Each entry of MODELS maps a problem's name to f(b, x) -> (values, Jacobian), where b holds
b1..bk at b[0]..b[k-1] and x the predictor column (two columns for Nelson). Nelson's response is
log(y): nist.py fits log(y) for it.
"""
import numpy as np


def _decay_rise(b, x):                       # b1*(1-exp(-b2*x))
    e = np.exp(-b[1] * x)
    return b[0] * (1 - e), np.stack([1 - e, b[0] * x * e], axis=1)


def _chwirut(b, x):                          # exp(-b1*x)/(b2+b3*x)
    d = b[1] + b[2] * x
    f = np.exp(-b[0] * x) / d
    return f, np.stack([-x * f, -f / d, -x * f / d], axis=1)


def _danwood(b, x):                          # b1*x**b2
    p = x ** b[1]
    return b[0] * p, np.stack([p, b[0] * p * np.log(x)], axis=1)


def _eckerle4(b, x):                         # (b1/b2)*exp(-0.5*((x-b3)/b2)**2)
    z = (x - b[2]) / b[1]
    e = np.exp(-0.5 * z * z)
    f = b[0] / b[1] * e
    return f, np.stack([e / b[1], f * (z * z - 1) / b[1], f * z / b[1]], axis=1)


def _gauss(b, x):                            # b1*exp(-b2*x) + two Gaussian peaks (b3..b5, b6..b8)
    e = np.exp(-b[1] * x)
    columns = [e, -b[0] * x * e]
    f = b[0] * e
    for a, c, w in ((b[2], b[3], b[4]), (b[5], b[6], b[7])):
        g = np.exp(-((x - c) ** 2) / w**2)
        f = f + a * g
        columns += [g, a * g * 2 * (x - c) / w**2, a * g * 2 * (x - c) ** 2 / w**3]
    return f, np.stack(columns, axis=1)


def _exponentials(b, x):                     # sum of b[2k]*exp(-b[2k+1]*x)
    f = np.zeros_like(x)
    columns = []
    for k in range(0, len(b), 2):
        e = np.exp(-b[k + 1] * x)
        f = f + b[k] * e
        columns += [e, -b[k] * x * e]
    return f, np.stack(columns, axis=1)


def _mgh09(b, x):                            # b1*(x**2+x*b2) / (x**2+x*b3+b4)
    num = x * x + x * b[1]
    den = x * x + x * b[2] + b[3]
    f = b[0] * num / den
    return f, np.stack([num / den, b[0] * x / den, -f * x / den, -f / den], axis=1)


def _mgh10(b, x):                            # b1*exp(b2/(x+b3))
    e = np.exp(b[1] / (x + b[2]))
    f = b[0] * e
    return f, np.stack([e, f / (x + b[2]), -f * b[1] / (x + b[2]) ** 2], axis=1)


def _mgh17(b, x):                            # b1 + b2*exp(-x*b4) + b3*exp(-x*b5)
    e4, e5 = np.exp(-x * b[3]), np.exp(-x * b[4])
    return b[0] + b[1] * e4 + b[2] * e5, np.stack([np.ones_like(x), e4, e5, -b[1] * x * e4, -b[2] * x * e5], axis=1)


def _misra1b(b, x):                          # b1*(1-(1+b2*x/2)**(-2))
    q = 1 + b[1] * x / 2
    return b[0] * (1 - q**-2), np.stack([1 - q**-2, b[0] * x * q**-3], axis=1)


def _misra1c(b, x):                          # b1*(1-(1+2*b2*x)**(-.5))
    q = 1 + 2 * b[1] * x
    return b[0] * (1 - q**-0.5), np.stack([1 - q**-0.5, b[0] * x * q**-1.5], axis=1)


def _misra1d(b, x):                          # b1*b2*x*((1+b2*x)**(-1))
    q = 1 + b[1] * x
    return b[0] * b[1] * x / q, np.stack([b[1] * x / q, b[0] * x / q**2], axis=1)


def _rat42(b, x):                            # b1/(1+exp(b2-b3*x))
    e = np.exp(b[1] - b[2] * x)
    return b[0] / (1 + e), np.stack([1 / (1 + e), -b[0] * e / (1 + e) ** 2, b[0] * x * e / (1 + e) ** 2], axis=1)


def _rat43(b, x):                            # b1/((1+exp(b2-b3*x))**(1/b4))
    e = np.exp(b[1] - b[2] * x)
    p = (1 + e) ** (-1 / b[3])
    f = b[0] * p
    g = f / (b[3] * (1 + e)) * e
    return f, np.stack([p, -g, g * x, f * np.log(1 + e) / b[3] ** 2], axis=1)


def _rational(numerator):
    """(b1 + b2*x + ...) / (1 + b_{n+1}*x + ...) with `numerator` coefficients on top."""
    def f(b, x):
        top = sum(b[k] * x**k for k in range(numerator))
        bottom = 1 + sum(b[numerator + k] * x ** (k + 1) for k in range(len(b) - numerator))
        y = top / bottom
        columns = [x**k / bottom for k in range(numerator)]
        columns += [-y * x ** (k + 1) / bottom for k in range(len(b) - numerator)]
        return y, np.stack(columns, axis=1)
    return f


def _bennett5(b, x):                         # b1*(b2+x)**(-1/b3)
    p = (b[1] + x) ** (-1 / b[2])
    f = b[0] * p
    return f, np.stack([p, -f / (b[2] * (b[1] + x)), f * np.log(b[1] + x) / b[2] ** 2], axis=1)


def _enso(b, x):                             # annual cycle and two cycles of periods b4, b7
    w = 2 * np.pi * x / 12
    f = b[0] + b[1] * np.cos(w) + b[2] * np.sin(w)
    columns = [np.ones_like(x), np.cos(w), np.sin(w)]
    for period, cc, sc in ((3, 4, 5), (6, 7, 8)):
        v = 2 * np.pi * x / b[period]
        c, s = np.cos(v), np.sin(v)
        f = f + b[cc] * c + b[sc] * s
        dv = -2 * np.pi * x / b[period] ** 2
        columns += [(-b[cc] * s + b[sc] * c) * dv, c, s]
    return f, np.stack(columns, axis=1)


def _nelson(b, x):                           # log(y) = b1 - b2*x1*exp(-b3*x2)
    x1, x2 = x[:, 0], x[:, 1]
    e = np.exp(-b[2] * x2)
    return b[0] - b[1] * x1 * e, np.stack([np.ones_like(x1), -x1 * e, b[1] * x1 * x2 * e], axis=1)


def _roszman1(b, x):                         # b1 - b2*x - arctan(b3/(x-b4))/pi
    d = x - b[3]
    t = b[2] / d
    k = 1 / (np.pi * (1 + t * t))
    return b[0] - b[1] * x - np.arctan(t) / np.pi, np.stack([np.ones_like(x), -x, -k / d, -k * b[2] / d**2], axis=1)


MODELS = {
    "Bennett5": _bennett5, "BoxBOD": _decay_rise, "Chwirut1": _chwirut, "Chwirut2": _chwirut,
    "DanWood": _danwood, "ENSO": _enso, "Eckerle4": _eckerle4, "Gauss1": _gauss, "Gauss2": _gauss,
    "Gauss3": _gauss, "Hahn1": _rational(4), "Kirby2": _rational(3), "Lanczos1": _exponentials,
    "Lanczos2": _exponentials, "Lanczos3": _exponentials, "MGH09": _mgh09, "MGH10": _mgh10,
    "MGH17": _mgh17, "Misra1a": _decay_rise, "Misra1b": _misra1b, "Misra1c": _misra1c,
    "Misra1d": _misra1d, "Nelson": _nelson, "Rat42": _rat42, "Rat43": _rat43, "Roszman1": _roszman1,
    "Thurber": _rational(4),
}
