"""One task's result through every surface: ``tarvesk run --json``,
``compare --json``, a sweep's result line, the browser host's finished run
and Python's ``Task.run``. Each has every key of the host's exported table
(``tarvesk inputs --json``) in its order, and the same values; a surface
that builds its result in its own way shows here."""

import json
import math
import pathlib
import subprocess
import sys

import numpy as np
import pytest
from scipy.optimize import OptimizeResult

from tarvesk import Model, Task, costs, outcome, problems

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "serve"))
from serve_fixture import Server, run_body  # noqa: E402

# Tasks with their page bodies: one of a few dozen calls on a curve of its
# own, and one whose reference is too rough for the flow, which fails to
# start and computes no functional.
BODIES = {"few calls": run_body(method=1, max_calls=40),
          "failed to start": run_body(method=1, curve=[600] * 7, max_calls=40)}


def options(body):
    """The body's inputs as the command line spells them."""
    return ["--method", str(body["method"]), "--curve", ",".join(str(v) for v in body["curve"]),
            "--max-calls", str(body["max_calls"])]


# Times differ from one run to the next; everything else is the task's.
TIMED = {"wall_time"}


def exported_keys(host_program):
    done = subprocess.run([str(host_program), "inputs", "--json"], capture_output=True, text=True, check=True)
    return json.loads(done.stdout)["result_keys"]


def plain(value):
    """A result member as JSON gives it: arrays as lists, numpy numbers as Python ones."""
    if isinstance(value, np.ndarray):
        return value.tolist()
    if isinstance(value, (np.floating, np.integer, np.bool_)):
        return value.item()
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return value


@pytest.fixture(scope="module", params=list(BODIES))
def surfaces(request, host_program, tmp_path_factory):
    tmp = tmp_path_factory.mktemp("surfaces")
    program = str(host_program)
    body = BODIES[request.param]
    cli = options(body)
    run = subprocess.run([program, "run", "--json", *cli], capture_output=True, text=True, timeout=120)
    compare = subprocess.run([program, "compare", "--json", *cli, "--out", str(tmp / "plots")],
                             capture_output=True, text=True, timeout=120)
    plan = subprocess.run([program, "sweep", "plan", *cli], capture_output=True, text=True, check=True)
    sweep = subprocess.run([program, "sweep", "run", "-", "--out", "-", "--quiet"], input=plan.stdout,
                           capture_output=True, text=True, timeout=120)
    with Server(program, "--max-runs", "1") as server:
        code, posted, _ = server.request("POST", "/api/runs", body)
        assert code == 201, posted
        page = server.wait_finished(posted["id"])
    with Task(method=1, curve=body["curve"]) as task:
        python = {key: plain(value) for key, value in task.run(max_calls=40).items()}
    assert run.stdout and compare.stdout and sweep.stdout, (run.stderr, compare.stderr, sweep.stderr)
    return {
        "run --json": json.loads(run.stdout.splitlines()[-1])["result"],
        "compare --json": json.loads(compare.stdout)["results"][0],
        "sweep line": json.loads(sweep.stdout),
        "page": page["result"],
        "Task.run": python,
    }


def test_every_surface_has_every_key_in_order(host_program, surfaces):
    keys = exported_keys(host_program)
    assert tuple(keys) == outcome.RESULT_KEYS
    for name, result in surfaces.items():
        assert [k for k in result if k in keys] == keys, name


def test_every_surface_gives_the_same_result(surfaces):
    reference = surfaces["run --json"]
    assert reference["x_parameterisation"] == outcome.CONTROL_POINT_ROUGHNESS and len(reference["x"]) == 7
    for name, result in surfaces.items():
        for key in outcome.RESULT_KEYS:
            if key in TIMED:
                assert isinstance(result[key], float) and 0 <= result[key] < 120, (name, key)
            else:
                assert result[key] == reference[key], (name, key)


def test_every_surface_names_the_problem_and_the_cost_in_flow_solve_equivalents(surfaces):
    for name, result in surfaces.items():
        assert result["problem"] == problems.TIED, name
        expected = costs.solve_equivalents(result["nfev"], result["njev"])
        assert result["solve_equivalents"] == pytest.approx(expected, rel=1e-15) and expected > 0, name


def test_a_sweep_line_has_the_method_and_settings_of_run_json(surfaces):
    run, line = surfaces["run --json"], surfaces["sweep line"]
    assert line["method"] == run["method"] and line["settings"] == run["settings"]
    assert (line["fun_extended"] is None) == (line["fun"] is None)


def test_a_task_that_failed_to_start_has_no_functional_on_any_surface(host_program, surfaces, tmp_path):
    failed = surfaces["run --json"]["status"] == outcome.FAILED_TO_START
    for name, result in surfaces.items():
        assert (result["fun"] is None) == failed, name
        assert failed or (isinstance(result["fun"], float) and result["fun"] > 0), name
    if not failed:
        return
    # The texts say there is none, and never print a J of 0.
    body = options(BODIES["failed to start"])
    run = subprocess.run([str(host_program), "run", *body], capture_output=True, text=True, timeout=120)
    assert "Functional:  none" in run.stdout and "0.0000000000e+00 m^2 s" not in run.stdout.split("Result:")[1]
    compare = subprocess.run([str(host_program), "compare", *body, "--out", str(tmp_path)],
                             capture_output=True, text=True, timeout=120)
    row = next(line for line in compare.stdout.splitlines() if line.startswith("1 conjugate gradients"))
    assert row.split()[5] == "none" and outcome.FAILED_TO_START in row
    with Task(method=1, curve=BODIES["failed to start"]["curve"]) as task:
        assert "fun none" in repr(task.run(max_calls=40))


def test_the_page_names_its_own_durations_apart_from_wall_time(host_program):
    # A run paused between its calls: its elapsed time holds the pause, its
    # result's wall_time the library's calls alone.
    with Server(str(host_program), "--max-runs", "1") as server:
        code, posted, _ = server.request("POST", "/api/runs", run_body(method=1, max_calls=4, delay_ms=300))
        assert code == 201, posted
        done = server.wait_finished(posted["id"])
    assert "wall_time" not in done
    # The three pauses between four calls are in the elapsed time and not in
    # wall_time, however fast or slow the calls themselves are.
    assert done["result"]["wall_time"] >= 0
    assert done["elapsed_time"] - done["result"]["wall_time"] >= 3 * 0.3
    assert done["queue_time"] >= 0


def test_a_run_stopped_before_its_first_call_has_a_result_without_the_library(host_program):
    with Server(str(host_program), "--max-runs", "1") as server:
        _, first, _ = server.request("POST", "/api/runs", run_body(paused=True))
        _, waiting, _ = server.request("POST", "/api/runs", run_body())
        assert server.request("POST", f"/api/runs/{waiting['id']}/stop", "")[0] == 200
        stopped = server.wait_finished(waiting["id"])
        server.request("POST", f"/api/runs/{first['id']}/stop", "")
        server.wait_finished(first["id"])
    result = stopped["result"]
    assert list(result) == list(outcome.RESULT_KEYS)
    assert (result["status"], result["success"], result["warnings"]) == (outcome.USER_STOPPED, False, [])
    assert result["message"] == stopped["message"] == ""
    # The task was on its own problem all the same.
    assert result["problem"] == problems.TIED
    assert all(result[k] is None for k in outcome.RESULT_KEYS if k not in {"status", "success", "message",
                                                                           "problem", "warnings"})


def test_both_least_squares_solvers_give_one_type_and_the_shared_keys_alike():
    with Model() as model:
        solves = {solver: model.least_squares(solver=solver, problem="tied") for solver in ("tarvesk", "scipy")}
    for solver, r in solves.items():
        assert isinstance(r, OptimizeResult), solver
        assert r.status in outcome.STATUS_WORDS and (r.status == outcome.CONVERGED) == r.success, solver
        assert isinstance(r.message, str), solver
        assert r.x_parameterisation == outcome.NODE_ROUGHNESS and np.shape(r.x) == (13,), solver
        assert np.array_equal(r.final_roughness, r.x), solver
        assert math.isfinite(r.cost) and r.cost >= 0, solver
        assert isinstance(r.wall_time, float) and r.wall_time >= 0, solver
    assert isinstance(solves["scipy"].scipy_status, int)


def test_compare_reports_the_least_squares_cost_as_python_does(host_program, tmp_path):
    done = subprocess.run([str(host_program), "compare", "--json", "--method", "0", "--max-calls", "1",
                           "--least-squares", "--out", str(tmp_path)], capture_output=True, text=True, timeout=300)
    if "least_squares" not in done.stdout:
        pytest.skip("this tarvesk has no --least-squares")
    tied = json.loads(done.stdout)["least_squares"]["tied"]
    with Model() as model:
        python = model.least_squares(problem="tied")
    assert tied["x_parameterisation"] == python.x_parameterisation
    assert tied["nit"] == python.nit and tied["nfev"] == python.nfev and tied["njev"] == python.njev
    assert tied["cost"] == pytest.approx(python.cost, rel=1e-9)
    assert tied["x"] == pytest.approx(python.x.astype(float).tolist(), rel=1e-12)
    assert tied["solve_equivalents"] > 0
    # design --json solves the same problem and says it in the same keys.
    design = subprocess.run([str(host_program), "design", "--json", "--solve", "--problem", "tied"],
                            capture_output=True, text=True, timeout=300)
    solved = json.loads(design.stdout)["least_squares"]
    for key in ("status", "success", "nit", "nfev", "njev", "x", "x_parameterisation", "final_roughness"):
        assert solved[key] == tied[key], key
    assert solved["cost"] == pytest.approx(tied["cost"], rel=1e-12)
    for point in solved["history"]:
        assert point["cost"] == pytest.approx(point["sum_of_squares"] / 2, rel=1e-15)
