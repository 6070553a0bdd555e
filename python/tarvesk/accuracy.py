"""How far the adjoint gradient lies from central differences.

``python -m tarvesk.accuracy`` prints, for the named curves at the initial
guess and half-way from it to the reference, the angle between the two
gradients over nodes 1..11 and their ratio node by node.
"""

import argparse
import math
import sys
from typing import NamedTuple

import numpy as np

from .model import CENTRAL_STEP, NODE_KM, Model

INTERIOR = slice(1, 12)


class GradientComparison(NamedTuple):
    adjoint: np.ndarray   # dJ/dn at nodes 1..11, dx times the adjoint density
    central: np.ndarray   # dJ/dn at nodes 1..11 by central differences
    ratio: np.ndarray     # adjoint / central, node by node
    angle_degrees: float  # between the two vectors (plain inner product)
    norm_ratio: float     # |adjoint| / |central|


def compare_gradients(model, n, step=CENTRAL_STEP):
    """The adjoint gradient beside central differences at n."""
    adjoint = model.gradient(n, "adjoint")[INTERIOR]
    central = model.gradient(n, "central", step)[INTERIOR]
    na, nc = math.sqrt(float(np.dot(adjoint, adjoint))), math.sqrt(float(np.dot(central, central)))
    cosine = float(np.dot(adjoint, central)) / (na * nc)
    angle = math.degrees(math.acos(max(-1.0, min(1.0, cosine))))
    return GradientComparison(adjoint, central, adjoint / central, angle, na / nc)


def points(model):
    """The initial guess, and the point half-way from it to the projected reference."""
    start = model.initial_guess
    half = model.project((start + model.reference) / 2)
    return {"initial guess": start, "half-way to the reference": half}


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m tarvesk.accuracy", description=__doc__.splitlines()[0])
    parser.add_argument("--curve", action="append", help="reference curve (repeatable; default: the named ones)")
    parser.add_argument("--step", type=float, default=CENTRAL_STEP, help="relative step of the central differences")
    args = parser.parse_args(argv)
    curves = args.curve or ["varied", "uniform", "rising"]
    for curve in curves:
        model = Model(curve)
        for label, n in points(model).items():
            c = compare_gradients(model, n, args.step)
            print(f"{curve}, {label}: angle {c.angle_degrees:.3f} degrees, |adjoint|/|central| {c.norm_ratio:.4f}")
            print("  node  x km    adjoint dJ/dn      central dJ/dn     ratio")
            for j, (a, f, r) in enumerate(zip(c.adjoint, c.central, c.ratio), start=1):
                print(f"  {j:4d}  {NODE_KM[j]:6.3f}  {float(a):16.9e}  {float(f):16.9e}  {float(r):7.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
