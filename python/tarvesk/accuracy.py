"""How far the adjoint gradient lies from the exact gradient, as a
distribution over a stated sample of points.

The adjoint sweep discretises the continuous adjoint equations, so it is not
the exact derivative of the discrete J. The methods use it with the ends
held (nodes 1..11, nodes 0 and 12 fixed), so it is compared here with the
exact gradient in the same convention (one flow solve in dual numbers;
central differences agree with it to about 1e-10 relative).

The sample (``sample_points``), for each named curve:

- the path: the initial guess and the points 0.1, 0.2, ..., 0.9 of the way
  from it to the projected reference (10 points), where the methods walk;
- the spread: ``SPREAD_POINTS`` points with each interior node drawn
  uniformly from ``SPREAD_RANGE`` (seed ``SEED``), the ends tied to their
  neighbours as the library's projection ties them.

``python -m tarvesk.accuracy`` prints the distribution of the angle between
the two gradients over nodes 1..11 and of their ratio node by node;
``--points`` lists every point. The reference itself is left out: J and
both gradients vanish there and no angle exists.
"""

import argparse
import math
import sys
from typing import NamedTuple

import numpy as np

from .model import CENTRAL_STEP, NODE_KM, Model

INTERIOR = slice(1, 12)
CURVES = ("varied", "uniform", "rising")
PATH_FRACTIONS = tuple(k / 10 for k in range(10))
SPREAD_POINTS = 30
SPREAD_RANGE = (0.02, 0.05)
SEED = 1
QUANTILES = (0.0, 0.05, 0.5, 0.95, 1.0)


class GradientComparison(NamedTuple):
    adjoint: np.ndarray   # dJ/dn at nodes 1..11, dx times the adjoint density
    central: np.ndarray   # the reference gradient at nodes 1..11 (exact, or central differences)
    ratio: np.ndarray     # adjoint / reference, node by node
    angle_degrees: float  # between the two vectors (plain inner product)
    norm_ratio: float     # |adjoint| / |reference|


def compare_gradients(model, n, step=CENTRAL_STEP, against="central"):
    """The adjoint gradient beside central differences (or the exact gradient) at n."""
    adjoint = model.gradient(n, "adjoint")[INTERIOR]
    other = model.gradient(n, "exact")[INTERIOR] if against == "exact" else model.gradient(n, "central", step)[INTERIOR]
    na, nc = math.sqrt(float(np.dot(adjoint, adjoint))), math.sqrt(float(np.dot(other, other)))
    cosine = float(np.dot(adjoint, other)) / (na * nc)
    angle = math.degrees(math.acos(max(-1.0, min(1.0, cosine))))
    return GradientComparison(adjoint, other, adjoint / other, angle, na / nc)


def points(model):
    """The initial guess, and the point half-way from it to the projected reference."""
    start = model.initial_guess
    half = model.project((start + model.reference) / 2)
    return {"initial guess": start, "half-way to the reference": half}


def sample_points(model, spread=SPREAD_POINTS, seed=SEED):
    """The stated sample of one curve: (label, n) for the path and the spread."""
    start, target = model.initial_guess, model.project(model.reference)
    out = [(f"path {t:.1f}", model.project(start + np.longdouble(t) * (target - start))) for t in PATH_FRACTIONS]
    random = np.random.default_rng(seed)
    low, high = SPREAD_RANGE
    for k in range(spread):
        n = np.empty(13, dtype=np.longdouble)
        n[INTERIOR] = random.uniform(low, high, 11)
        out.append((f"spread {k + 1}", model.project(n)))
    return out


class Distribution(NamedTuple):
    angles: np.ndarray     # degrees, one per point
    ratios: np.ndarray     # (points, 11) adjoint / exact
    labels: list           # (curve, point label)

    def angle_quantiles(self):
        return dict(zip(QUANTILES, np.quantile(self.angles, QUANTILES)))

    def ratio_quantiles(self, node):
        return dict(zip(QUANTILES, np.quantile(self.ratios[:, node - 1], QUANTILES)))


def distribution(curves=CURVES, spread=SPREAD_POINTS, seed=SEED):
    """The adjoint against the exact gradient over the stated sample of every curve."""
    angles, ratios, labels = [], [], []
    for curve in curves:
        with Model(curve) as model:
            for label, n in sample_points(model, spread, seed):
                c = compare_gradients(model, n, against="exact")
                angles.append(c.angle_degrees)
                ratios.append(np.asarray(c.ratio, dtype=float))
                labels.append((curve, label))
    return Distribution(np.array(angles), np.array(ratios), labels)


def describe(d):
    """The distribution as text."""
    q = d.angle_quantiles()
    lines = [f"{len(d.angles)} points ({', '.join(CURVES)}: the path from the initial guess to the reference, "
             f"{len(PATH_FRACTIONS)} points, and {SPREAD_POINTS} with interior nodes uniform in "
             f"[{SPREAD_RANGE[0]}, {SPREAD_RANGE[1]}], seed {SEED})",
             "angle between the adjoint and the exact gradient (degrees): "
             + ", ".join(f"{'min' if p == 0 else 'max' if p == 1 else f'{p:.0%}'} {v:.2f}" for p, v in q.items())]
    lines.append("adjoint / exact node by node:  node   min     5%   median   95%    max")
    for node in range(1, 12):
        r = d.ratio_quantiles(node)
        lines.append(f"                                {node:4d}  " + "  ".join(f"{v:6.3f}" for v in r.values()))
    return "\n".join(lines)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m tarvesk.accuracy", description=__doc__.splitlines()[0])
    parser.add_argument("--points", action="store_true", help="list the angle at every point of the sample")
    args = parser.parse_args(argv)
    d = distribution()
    print(describe(d))
    if args.points:
        for (curve, label), angle in zip(d.labels, d.angles):
            print(f"  {curve:8} {label:12} {angle:7.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
