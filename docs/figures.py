#!/usr/bin/python3
"""Every figure that the documentation quotes about the science, from one run.

    python3 docs/figures.py                 print every figure
    python3 docs/figures.py --check FILE..  fail (status 1) where a file quotes a figure that differs
    python3 docs/figures.py --write FILE..  write the figures into the files

A document quotes a figure between two markers that do not show when it is
rendered: <!-- figure:NAME -->0.44<!-- /figure -->; a table the same way on
lines of its own. Every figure is computed here, on the project's own model
and task library, from nothing but the named curves, the stated seeds and
the measured costs (python/tarvesk/solve_costs.json). Nothing is typed in.
"""

import argparse
import collections
import pathlib
import re
import sys
import warnings

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python"))

import numpy as np  # noqa: E402
import scipy.optimize  # noqa: E402

from tarvesk import Model, Task, accuracy, conversions, costs, design, problems  # noqa: E402
from tarvesk.inputs import METHODS  # noqa: E402

CURVES = {"varied": "varied", "rising": "rising", "uniform": "uniform", "custom": [90, 130, 260, 200, 110, 70, 160]}
NAMED = ("varied", "uniform", "rising")
NOISE = 0.01          # m: the depth noise of the noisy studies
SEEDS = range(1, 21)  # the noise draws
MARKER = re.compile(r"<!-- figure:(\w+) -->(.*?)<!-- /figure -->", re.S)


def _g(value, digits=2):
    return f"{value:.{digits}g}"


def _small(value, digits=2, below=1e-12):
    """A figure that may lie at rounding level: quoted as below a bound there, which every machine agrees on."""
    return f"below {below:g}" if value < below else _g(value, digits)


def _f(value, decimals=2):
    return f"{value:.{decimals}f}"


def tied_minimum(model):
    """The tied problem's minimiser by L-BFGS-B on the exact gradient, to convergence."""
    obj = model.objective(problem=problems.TIED)
    r = scipy.optimize.minimize(obj.fun, obj.x0, jac=obj.jac, bounds=obj.bounds, method="L-BFGS-B",
                                options={"maxiter": 5000, "maxfun": 100000, "ftol": 1e-15, "gtol": 1e-12})
    return obj.roughness(r.x)


def problem_figures(out):
    for name, curve in CURVES.items():
        with Model(curve) as m:
            # L-BFGS-B stops on J, not on E: below 0.001 its E is where it stopped, not a figure of the problem.
            out[f"tied_error_norm_{name}"] = _small(float(m.error_norm(tied_minimum(m))), 2, 1e-3)
            tied = m.least_squares(problem=problems.TIED)
            out[f"tied_least_squares_error_norm_{name}"] = _small(tied.error_norm, 3)
            if name == "varied":
                out["reference_node0_varied"] = _f(float(m.reference[0]), 5)
                out["reference_node1_varied"] = _f(float(m.reference[1]), 5)
                out["functional_at_tied_reference_varied"] = _g(float(m.functional(m.project(m.reference))), 3)
                free = m.least_squares(problem=problems.FREE)
                out["free_least_squares_error_norm_varied"] = _small(free.error_norm)


def methods_figures(out):
    """The seven methods on every named curve: where they end, what it cost."""
    rows = ["| curve | method | status | iterations | cost (solve equivalents) | error norm E | J at the end | "
            "warnings |", "|---|---|---|---|---|---|---|---|"]
    for curve in NAMED:
        ends = []
        for method in range(len(METHODS)):
            with Task(method=method, curve=curve) as task:
                r = task.run()
            cost = costs.solve_equivalents(r.nfev, r.njev)
            ends.append(r.error_norm)
            rows.append(f"| {curve} | {method} {METHODS[method]} | {r.status} | {r.nit} | {cost:.0f} | "
                        f"{r.error_norm:.3g} | {r.fun:.3g} | {len(r.warnings)} |")
            if curve == "varied" and method == 2:
                e = np.asarray(r.history["error_norm"], dtype=float)
                out["method2_varied_history_min_error_norm"] = _g(e.min(), 2)
                out["method2_varied_final_error_norm"] = _g(e[-1], 2)
            if curve == "varied" and method == 6:
                interpolated = conversions.reported_nodes(r.final_curve)
                with Model(curve) as m:
                    out["method6_varied_functional"] = _g(r.fun, 3)
                    out["method6_varied_functional_interpolated"] = _g(float(m.functional(interpolated)), 3)
        out[f"methods_error_norm_min_{curve}"] = _g(min(ends), 2)
        out[f"methods_error_norm_max_{curve}"] = _g(max(ends), 2)
    out["methods_table"] = "\n" + "\n".join(rows) + "\n"


def exact_methods_figures(out):
    """The seven methods on the exact gradient, varied: where they stop."""
    from tarvesk import exactmethods

    ends = [exactmethods.run_method(method, "varied", exact=True).error_norm for method in range(len(METHODS))]
    out["exact_methods_error_norm_min_varied"] = _g(min(ends), 2)
    out["exact_methods_error_norm_max_varied"] = _g(max(ends), 2)


def noise_figures(out):
    with Model("varied") as m:
        for problem in problems.PROBLEMS:
            info = m.identifiability(noise=NOISE, problem=problem)
            sd = info.posterior_std.astype(float)
            out[f"two_gauges_sd_min_{problem}"] = _g(sd.min(), 2)
            out[f"two_gauges_sd_max_{problem}"] = _g(sd.max(), 2)
            out[f"two_gauges_condition_{problem}"] = f"{info.condition:.0f}"
        m.set_design(gauges=range(13))
        every = m.identifiability(noise=NOISE)
        out["all_gauges_sd_min"] = _g(float(every.posterior_std.min()), 2)
        out["all_gauges_sd_max"] = _g(float(every.posterior_std.max()), 2)
        out["all_gauges_condition"] = _g(every.condition, 3)
        for problem in problems.PROBLEMS:
            ends, bound, undetermined = [], 0, 0
            for seed in SEEDS:
                m.set_design(noise=NOISE, seed=seed)
                r = m.least_squares(solver="scipy", problem=problem)
                ends.append(r.error_norm)
                bound += any(w.startswith(design.BOUND_WARNING) for w in r.warnings)
                undetermined += not r.success and r.scipy_success
            out[f"noisy_least_squares_median_error_norm_{problem}"] = _g(float(np.median(ends)), 2)
            out[f"noisy_least_squares_at_bound_{problem}"] = str(bound)
            out[f"noisy_least_squares_not_determined_{problem}"] = str(undetermined)
        out["noisy_seeds"] = str(len(SEEDS))
        out["initial_error_norm_varied"] = _g(float(m.error_norm(m.initial_guess)), 3)
        out["undetermined_sd"] = _g(design.UNDETERMINED_STD, 3)


def regularisation_figures(out):
    with Model("varied") as m:
        for noise, label in ((0.01, "1cm"), (0.05, "5cm")):
            m.set_design(noise=noise, seed=1)
            plain = m.least_squares(problem=problems.FREE)
            out[f"unregularised_error_norm_{label}"] = _g(plain.error_norm, 2)
            for rule in design.REGULARISATION_RULES:
                r = design.regularisation_weight(m, rule)
                key = f"{rule}_{label}"
                out[f"{key}_weight"] = _g(r.weight, 3)
                out[f"{key}_error_norm"] = _g(r.error_norm, 2)
                out[f"{key}_sd_max"] = _g(float(r.posterior_std.max()), 2)
                out[f"{key}_bias_max"] = _g(float(np.abs(r.bias).max()), 2)
                out[f"{key}_rms_max"] = _g(float(r.rms_error.max()), 2)


def accuracy_figures(out):
    d = accuracy.distribution()
    q = d.angle_quantiles()
    out["adjoint_sample_points"] = str(len(d.angles))
    out["adjoint_spread_points"] = str(accuracy.SPREAD_POINTS)
    out["adjoint_spread_range"] = f"[{accuracy.SPREAD_RANGE[0]}, {accuracy.SPREAD_RANGE[1]}]"
    out["adjoint_angle_min"] = _f(q[0.0], 1)
    out["adjoint_angle_median"] = _f(q[0.5], 1)
    out["adjoint_angle_95"] = _f(q[0.95], 1)
    out["adjoint_angle_max"] = _f(q[1.0], 1)
    out["adjoint_node1_ratio_median"] = _f(d.ratio_quantiles(1)[0.5], 2)


def cost_figures(out):
    out["cost_adjoint_sweep"] = f"{costs.ADJOINT_SWEEP:g}"
    out["cost_exact_gradient"] = f"{costs.EXACT_GRADIENT:g}"
    out["cost_jacobian"] = f"{costs.JACOBIAN:g}"


def figures():
    """Every figure, by name, as the documents quote it (text)."""
    out = collections.OrderedDict()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for part in (cost_figures, problem_figures, methods_figures, exact_methods_figures, noise_figures,
                     regularisation_figures, accuracy_figures):
            part(out)
    return out


def check(text, values):
    """The differences of a document from the figures: (name, quoted, computed), unknown names too."""
    wrong = []
    for match in MARKER.finditer(text):
        name, quoted = match.group(1), match.group(2)
        if name not in values:
            wrong.append((name, quoted, None))
        elif quoted != values[name]:
            wrong.append((name, quoted, values[name]))
    return wrong


def write(text, values):
    return MARKER.sub(lambda m: f"<!-- figure:{m.group(1)} -->{values.get(m.group(1), m.group(2))}<!-- /figure -->",
                      text)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--check", nargs="+", metavar="FILE", help="the files whose quoted figures must agree")
    group.add_argument("--write", nargs="+", metavar="FILE", help="write the figures into these files")
    args = parser.parse_args(argv)
    values = figures()
    if args.check:
        status = 0
        for path in args.check:
            for name, quoted, computed in check(pathlib.Path(path).read_text(), values):
                status = 1
                said = "is no figure of this script" if computed is None else f"is {computed!r}"
                print(f"{path}: figure {name} quotes {quoted!r} but {said}")
        return status
    if args.write:
        for path in args.write:
            p = pathlib.Path(path)
            p.write_text(write(p.read_text(), values))
        return 0
    for name, value in values.items():
        print(f"{name} = {value.strip() if '|' not in value else value}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
