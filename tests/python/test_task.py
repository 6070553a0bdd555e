"""Task: records equal to those of tarvesk run, one library instance per
task, and the result it hands back."""

import ctypes
import json
import subprocess

import numpy as np
import pytest

from tarvesk import Model, Task, extended, outcome
from tarvesk.libraries import TASK_LIBRARY, PrivateInstance, find_library
from tarvesk.record import TaskRecord, read_record, start_record
from tarvesk.inputs import TaskInputs


# (Task arguments, the same as tarvesk run options, call limit)
RUN_CASES = [
    ({"method": m}, [f"--method={m}"], 5000) for m in range(7)
] + [
    ({"method": 2, "curve": "rising", "curvature": 0.5, "history": 3}, ["--method=2", "--curve=rising",
                                                                         "--curvature=0.5", "--history=3"], 5000),
    ({"method": 3, "curve": "uniform", "forcing": 0.25}, ["--method=3", "--curve=uniform", "--forcing=0.25"], 5000),
    ({"method": 6, "inner_steps": 4, "curvature": "0.7"}, ["--method=6", "--inner=4", "--curvature=0.7"], 5000),
    ({"method": 1, "curve": [120, 80.5, 60, 100, 140, 150, 130]}, ["--method=1", "--curve=120,80.5,60,100,140,150,130"],
     5000),
    ({"method": 0, "curve": "too-rough"}, ["--method=0", "--curve=too-rough"], 5000),
    # Stopped by the library's message after some iterations.
    ({"method": 2, "curve": [187, 45, 187, 45, 187, 45, 187]}, ["--method=2", "--curve=187,45,187,45,187,45,187"],
     5000),
    # Converges farther from the reference, on a curve whose first end is negative: both warnings.
    ({"method": 0, "curve": "rising"}, ["--method=0", "--curve=rising"], 5000),
    ({"method": 4}, ["--method=4", "--max-calls=7"], 7),
]


def host_run(host_program, options):
    """The records of tarvesk run --json, one per call, and its closing result."""
    done = subprocess.run([str(host_program), "run", "--json", *options], capture_output=True, text=True)
    assert done.returncode in (0, 1, 3), done.stderr
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    results = [line["result"] for line in lines if "result" in line]
    assert len(results) == 1, "tarvesk run --json ends with one result line"
    return [line for line in lines if "result" not in line], results[0]


def assert_same_as_host(record, expected):
    assert record.call == expected["call"]
    assert record.iteration_count == expected["iteration_count"]
    # Exactly the extended reals the host printed with 21 digits.
    assert record.functional == np.longdouble(expected["functional_extended"])
    assert record.error_norm == np.longdouble(expected["error_norm_extended"])
    assert record.functional64 == expected["functional"]
    assert record.error_norm64 == expected["error_norm"]
    assert record.stop == bool(expected["stop_flag"])
    assert record.iterate_complete == bool(expected["iterate_complete"])
    assert record.point_count == expected["point_count"]
    assert list(record.points_x) == [p["x"] for p in expected["points"]]
    assert list(record.points_y) == [p["y"] for p in expected["points"]]
    assert record.message == expected["message"]
    # Counted at the same moment: by the end of the call.
    assert (record.flow_solves, record.adjoint_sweeps) == (expected["nfev"], expected["njev"])


@pytest.mark.parametrize("arguments, options, max_calls", RUN_CASES)
def test_task_run_equals_tarvesk_run_record_for_record(host_program, arguments, options, max_calls):
    expected, host_result = host_run(host_program, options)
    with Task(**arguments) as task:
        result = task.run(max_calls=max_calls)
    assert len(result.records) == len(expected)
    for record, line in zip(result.records, expected):
        assert_same_as_host(record, line)
    # The same outcome under the same keys: status word, counts, warnings
    # and the node roughness behind the final curve.
    for key in ("status", "success", "message", "nit", "calls", "nfev", "njev", "error_norm", "initial_error_norm",
                "warnings"):
        assert result[key] == host_result[key], key
    assert result.fun == host_result["fun"]
    assert result.settings == host_result["settings"]
    assert list(result.final_roughness) == host_result["final_roughness"]


def run_alone(**arguments):
    with Task(**arguments) as task:
        task.run()
        return task.records


def test_two_interleaved_tasks_give_the_records_of_each_alone():
    first_args = {"method": 1, "curve": "varied"}
    second_args = {"method": 2, "curve": "rising", "history": 4}
    first, second = Task(**first_args), Task(**second_args)
    while not (first.stopped and second.stopped):
        for task in (first, second):
            if not task.stopped:
                task.step()
    for task, arguments in ((first, first_args), (second, second_args)):
        alone = run_alone(**arguments)
        assert len(task.records) == len(alone)
        assert all(a.same_as(b) for a, b in zip(task.records, alone))
        assert [r.flow_solves for r in task.records] == [r.flow_solves for r in alone]
        task.close()


def test_one_shared_instance_would_mix_two_tasks():
    # Why every Task loads its own instance: two records driven through one
    # instance share its one task, and the records differ from those alone.
    instance = PrivateInstance(find_library(TASK_LIBRARY), "the task library", ["StartFirst", "StartNext"])
    try:
        start = instance.library.StartNext
        start.argtypes, start.restype = [ctypes.POINTER(TaskRecord)], None
        records = [start_record(TaskInputs(method=1)), start_record(TaskInputs(method=1, curve="rising"))]
        mixed = [[], []]
        for call in range(1, 6):
            for i, record in enumerate(records):
                start(ctypes.byref(record))
                mixed[i].append(read_record(record, call))
    finally:
        instance.close()
    alone = run_alone(method=1)[:5]
    assert not all(a.same_as(b) for a, b in zip(mixed[0], alone))


def test_a_task_after_a_failed_one_starts_clean():
    failed = run_alone(method=1, curve="too-rough")
    assert failed[-1].message.startswith("Error! The depth of water is negative")
    after = run_alone(method=1)
    assert all(r.message is None for r in after)
    assert after[0].iteration_count == 1


def test_result_matches_the_last_record_and_counts_the_solves():
    with Task(method=5) as task:
        result = task.run()
    last = result.records[-1]
    assert result.success and result.status == "converged" and result.message == ""
    assert result.nit == last.iteration_count - 1 and result.calls == len(result.records)
    assert result.fun_longdouble == last.functional and result.fun == float(last.functional)
    assert result.initial_error_norm == result.records[0].error_norm64 > result.error_norm
    np.testing.assert_array_equal(result.x_longdouble, last.roughness)
    assert result.x.dtype == np.float64 and result.history["functional"].dtype == np.longdouble
    np.testing.assert_array_equal(result.history["error_norm"], [r.error_norm for r in result.records])
    # nfev leaves out the solve of the reference that makes the
    # observations: by the end of the first call the task has solved the
    # initial guess and the first iteration's trial points, each with a sweep.
    first = result.records[0]
    assert first.flow_solves == first.adjoint_sweeps >= 2
    assert np.all(np.diff(result.history["flow_solves"]) >= 0)
    assert (result.nfev, result.njev) == (last.flow_solves, last.adjoint_sweeps)
    assert (result.nfev, result.njev) == tuple(task.counts)


def test_the_final_roughness_is_the_reported_curves_and_the_model_takes_it():
    with Task(method=2) as task:
        result = task.run()
    n = result.final_roughness
    assert n.dtype == np.float64 and n.shape == (13,)
    # Nodes 2, 4, ..., 10 are the record's points 2..6; the end nodes copy
    # their neighbours; every value lies within the bounds.
    assert list(n[2:11:2]) == list(result.x[1:6])
    assert n[0] == n[1] and n[12] == n[11] and np.all((n >= 0) & (n <= 0.1))
    with Model("varied") as model:
        assert model.functional(n) > 0


def test_call_limit_and_failure_statuses():
    with Task(method=0) as task:
        limited = task.run(max_calls=3)
    assert (limited.status, limited.success, limited.calls) == ("call_limit", False, 3)
    with Task(method=0, curve="too-rough") as task:
        failed = task.run()
    assert (failed.status, failed.success) == ("failed_to_start", False)
    assert failed.message == failed.records[-1].message
    assert failed.status in outcome.STATUS_WORDS


def test_the_repr_is_a_short_summary_and_the_records_are_behind_an_attribute():
    with Task(method=0, curve="rising") as task:
        result = task.run()
    text = repr(result)
    assert len(text) < 2000 and len(text.splitlines()) <= 8
    for shown in ("converged", f"nit {result.nit}", f"nfev {result.nfev}", f"njev {result.njev}",
                  f"fun {result.fun:.6e}", f"error_norm {result.error_norm:.6e}", *result.warnings):
        assert shown in text
    assert len(result.records) > 100 and str(result) == text


def test_records_are_immutable_and_read_exactly():
    with Task(method=1) as task:
        record = next(task)
    with pytest.raises(Exception):
        record.functional = 0
    with pytest.raises(ValueError):
        record.points_y[0] = 1.0
    # The initial guess 0.035 at every control point, as the library reports it.
    assert np.all(record.points_y == record.points_y[0])
    assert abs(record.roughness[0] - np.longdouble("0.035")) < 1e-17
    # The functional of the initial guess needs the extended significand: its
    # float64 rounding is another number.
    assert np.longdouble(record.functional64) != record.functional
    assert abs(record.functional64 - record.functional) < 1e-13 * record.functional


def test_iteration_ends_after_the_stop_record():
    with Task(method=0) as task:
        records = list(task)
    assert records[-1].stop and not any(r.stop for r in records[:-1])
    with pytest.raises(StopIteration):
        next(task)


BAD_ARGUMENTS = [
    ({"method": 7}, "method: 7 is outside 0..6"),
    ({"method": -1}, "method: -1 is outside 0..6"),
    ({"method": 1.0}, "method: '1.0' is not a whole number"),
    ({"method": True}, "method: 'True' is not a whole number"),
    ({"curve": "wavy"}, "curve: 'wavy' is neither a curve name"),
    ({"curve": [100] * 6}, "curve: a curve needs seven values, got shape (6,)"),
    ({"curve": [100, 100, 100, float("nan"), 100, 100, 100]}, "curve: value 4 is not a finite number"),
    ({"curve": [[100] * 7]}, "curve: a curve needs seven values, got shape (1, 7)"),
    ({"curve": ["a"] * 7}, "curve: seven real numbers are needed"),
    ({"curvature": 1}, "curvature: 1 is outside 0 < c < 1"),
    ({"curvature": 0.0}, "curvature: 0.0 is outside 0 < c < 1"),
    ({"curvature": float("nan")}, "curvature: 'nan' is not a finite number"),
    ({"curvature": "half"}, "curvature: 'half' is not a number"),
    ({"forcing": 1.5}, "forcing: 1.5 is outside 0 < f < 1"),
    ({"history": 0}, "history: 0 is outside 1..65536"),
    ({"history": 65537}, "history: 65537 is outside 1..65536"),
    ({"inner_steps": 1}, "inner_steps: 1 is outside 2..1001"),
    ({"inner_steps": 1002}, "inner_steps: 1002 is outside 2..1001"),
    ({"max_calls": 0}, "max_calls: 0 is outside 1..100000000"),
]


@pytest.mark.parametrize("arguments, reason", BAD_ARGUMENTS)
def test_bad_task_arguments_raise_value_error_with_the_reason(arguments, reason):
    with pytest.raises(ValueError) as raised:
        Task(**arguments)
    assert reason in str(raised.value)


@pytest.mark.parametrize("max_calls", [0, -3, 2.5, 100_000_001])
def test_bad_call_limit(max_calls):
    with Task() as task, pytest.raises(ValueError, match="max_calls"):
        task.run(max_calls=max_calls)


def test_the_tasks_call_limit_is_runs_unless_run_gives_one():
    with Task(method=0, max_calls=3) as task:
        result = task.run()
    assert (result.calls, result.settings["max_calls"]) == (3, 3)
    with Task(method=0, max_calls=3) as task:
        result = task.run(max_calls=5)
    assert (result.calls, result.settings["max_calls"]) == (5, 5)


def test_a_float_input_stands_for_its_decimal_as_on_the_command_line():
    record = start_record(TaskInputs(curvature=0.9, forcing="0.25"))
    assert bytes(record.CurvatureConstant) == extended.to_bytes(np.longdouble("0.9"))
    assert bytes(record.CurvatureConstant) != extended.to_bytes(np.longdouble(0.9))
    assert bytes(record.ForcingLimit) == extended.to_bytes(np.longdouble("0.25"))
    exact = np.nextafter(np.longdouble("0.9"), np.longdouble(1))
    assert bytes(start_record(TaskInputs(curvature=exact)).CurvatureConstant) == extended.to_bytes(exact)
