"""Free concentrations of a binding model at every point, in numpy, vectorised over points.

A model is its stoichiometry: species s = 1..ns with totals D[:, s], complexes c with
stoichiometric coefficients N[c, s] and overall constants beta[c]. At every point the free
concentrations F solve the mass balances

    g_s = F_s + sum_c N[c, s] * C_c - D_s = 0,    C_c = beta_c * prod_s F_s ** N[c, s],

which are the free variable times the derivative of the model text by that variable. They are
solved by Newton's method on u = ln F, all points at once: the Jacobian
G[s, t] = dg_s/du_t = F_s delta_st + sum_c N[c, s] N[c, t] C_c is symmetric positive definite
(the Hessian of a convex function of u), so a capped Newton step converges from any start.
A species whose total is not positive at a point is absent there: F_s = 0, out of the system.

The derivatives of every concentration by the constants follow by implicit differentiation:
du/dbeta = -G^-1 dg/dbeta.
"""
import numpy as np

# Newton stops when no ln F moves by more than this; the next step would be below rounding.
STEP_TOLERANCE = 1e-11
# Largest change of any ln F in one step (a factor e**2 on a concentration).
STEP_CAP = 2.0
MAX_NEWTON = 200
# ln F of an absent species: exp() of any multiple of it is 0 in double precision.
ABSENT = -1000.0


class NoEquilibrium(ArithmeticError):
    """The constants have no equilibrium: one is not positive, or Newton did not converge."""
class Equilibrium:
    """The stoichiometry N (nc x ns) and the totals D (n x ns); keeps the last solution of
    every point to start the next solve from."""

    def __init__(self, N, D):
        self.N = np.asarray(N, dtype=float)
        self.D = np.asarray(D, dtype=float)
        self.present = self.D > 0
        self.u = None

    def reset(self):
        self.u = None

    def _start(self):
        if self.u is None:
            return np.where(self.present, np.log(np.where(self.present, self.D, 1.0)), ABSENT)
        return self.u.copy()

    def _state(self, u, beta):
        """Concentrations, residuals and Jacobian at u."""
        F = np.where(self.present, np.exp(u), 0.0)
        E = np.exp(u @ self.N.T)            # complexes per unit constant, (n, nc)
        C = beta * E
        g = np.where(self.present, F + C @ self.N - self.D, 0.0)
        G = np.einsum('cs,nc,ct->nst', self.N, C, self.N)
        # An absent species has F = 0 and only complexes of zero concentration: its row and
        # column are zero, and a unit diagonal keeps it out of the step.
        idx = np.arange(self.N.shape[1])
        G[:, idx, idx] += np.where(self.present, F, 1.0)
        return F, E, C, g, G

    def solve(self, beta):
        """Solves every point for the constants beta (nc,) or (n, nc). Returns F (n, ns),
        C (n, nc) and the derivatives dF/dbeta (n, ns, nc) and dC/dbeta (n, nc, nc), each
        total (through the equilibrium). Raises NoEquilibrium when a constant is not positive
        or Newton fails."""
        beta = np.broadcast_to(np.asarray(beta, dtype=float), (self.D.shape[0], self.N.shape[0]))
        if not np.all(beta > 0) or not np.all(np.isfinite(beta)):
            raise NoEquilibrium("a binding constant is not a positive number")
        u = self._start()
        for _ in range(MAX_NEWTON):
            F, E, C, g, G = self._state(u, beta)
            step = np.linalg.solve(G, g[..., None])[..., 0]
            largest = np.max(np.abs(step), axis=1, keepdims=True)
            if not np.all(np.isfinite(largest)):
                raise NoEquilibrium("the equilibrium has no finite solution at these constants")
            step *= np.minimum(1.0, STEP_CAP / np.maximum(largest, 1e-300))
            u = np.where(self.present, u - step, ABSENT)
            if np.max(largest) < STEP_TOLERANCE:
                break
        else:
            raise NoEquilibrium("the equilibrium solve did not converge")
        self.u = u
        F, E, C, g, G = self._state(u, beta)
        # du/dbeta = -G^-1 dg/dbeta, dg_s/dbeta_c = N[c, s] E_c
        dg = np.where(self.present[:, :, None], self.N.T[None] * E[:, None, :], 0.0)
        du = -np.linalg.solve(G, dg)                        # (n, ns, nc)
        dF = F[:, :, None] * du
        dC = C[:, :, None] * np.einsum('cs,nsk->nck', self.N, du)
        idx = np.arange(self.N.shape[0])
        dC[:, idx, idx] += E
        return F, C, dF, dC
