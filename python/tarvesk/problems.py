"""The two problems that the tools solve, and how each maps to the nodes.

- ``"tied"``: the task's own problem. The task library projects every
  iterate so that node 0 copies node 1 and node 12 copies node 11; its
  unknowns are nodes 1..11 (11 values). The seven methods solve it, and so
  does everything that is set beside them.
- ``"free"``: all 13 node roughnesses, each its own unknown.

The reference roughness of a curve is in general not on the tied space (on
``varied`` node 0 is 0.02624 and node 1 0.02890), so the tied problem's
minimiser is not the reference and its error norm is not 0; only the free
problem has the reference as its minimiser. A comparison sets like beside
like: tied with tied, free with free.
"""

import numpy as np

NODES = 13
TIED = "tied"
FREE = "free"
PROBLEMS = (TIED, FREE)
DESCRIPTIONS = {
    TIED: "the task's problem: nodes 0 and 12 follow nodes 1 and 11 (11 unknowns)",
    FREE: "the free problem: all 13 node roughnesses (13 unknowns)",
}
# The model library's codes (TARVESK_PROBLEM_FREE, TARVESK_PROBLEM_TIED).
C_CODES = {FREE: 0, TIED: 1}


def check(problem):
    if problem not in PROBLEMS:
        raise ValueError(f"problem: '{problem}' is not one of {', '.join(PROBLEMS)}")
    return problem


def unknowns(problem):
    """How many unknowns the problem has."""
    return NODES - 2 if check(problem) == TIED else NODES


def tie_matrix():
    """T (13 x 11): the nodes of the tied unknowns x are T x."""
    t = np.zeros((NODES, NODES - 2))
    t[1:NODES - 1, :] = np.eye(NODES - 2)
    t[0, 0] = t[NODES - 1, NODES - 3] = 1
    return t


def nodes_of(x, problem, dtype=np.longdouble):
    """The 13 node values of the problem's unknowns x."""
    x = np.asarray(x, dtype=dtype)
    if check(problem) == FREE:
        return x.copy()
    return np.concatenate([x[:1], x, x[-1:]])


def unknowns_of(n, problem):
    """The problem's unknowns at the node values n (tied: nodes 1..11)."""
    n = np.asarray(n)
    return n[1:NODES - 1].copy() if check(problem) == TIED else n.copy()


def gradient_on(gradient, problem):
    """dJ/dx on the problem from dJ/dn at all 13 nodes (tied: T^T g)."""
    g = np.asarray(gradient)
    if check(problem) == FREE:
        return g.copy()
    x = g[1:NODES - 1].copy()
    x[0] += g[0]
    x[-1] += g[NODES - 1]
    return x


def jacobian_on(jacobian, problem):
    """d r/dx on the problem from dr/dn (rows x 13): tied, J T."""
    j = np.asarray(jacobian)
    if check(problem) == FREE:
        return j.copy()
    x = j[:, 1:NODES - 1].copy()
    x[:, 0] += j[:, 0]
    x[:, -1] += j[:, NODES - 1]
    return x
