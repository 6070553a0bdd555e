"""Task: records equal to those of tarvesk run, one library instance per
task, and the result it hands back."""

import ctypes
import json
import subprocess

import numpy as np
import pytest

from tarvesk import Task, extended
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


@pytest.mark.parametrize("arguments, options, max_calls", RUN_CASES)
def test_task_run_equals_tarvesk_run_record_for_record(host_program, arguments, options, max_calls):
    expected, host_result = host_run(host_program, options)
    with Task(**arguments) as task:
        result = task.run(max_calls=max_calls)
    assert len(result.records) == len(expected)
    for record, line in zip(result.records, expected):
        assert_same_as_host(record, line)
    # Both count iterations, flow solves and adjoint sweeps alike; the host's
    # nfev leaves out the solve of the observations, which Python's counts.
    assert (result.nit, result.nfev - 1, result.njev) == (host_result["nit"], host_result["nfev"], host_result["njev"])
    assert result.success == host_result["success"]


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
    assert result.success and result.status == 0
    assert result.nit == last.iteration_count - 1
    assert result.fun_longdouble == last.functional and result.fun == float(last.functional)
    np.testing.assert_array_equal(result.x_longdouble, last.roughness)
    assert result.x.dtype == np.float64 and result.history["functional"].dtype == np.longdouble
    np.testing.assert_array_equal(result.history["error_norm"], [r.error_norm for r in result.records])
    # Iteration 0 is two flow solves (reference and initial guess) and one sweep.
    assert (last.flow_solves, last.adjoint_sweeps) != (None, None)
    assert (result.records[0].flow_solves, result.records[0].adjoint_sweeps) == (2, 1)
    assert np.all(np.diff(result.history["flow_solves"]) >= 0)
    assert result.nfev >= last.flow_solves and result.njev >= last.adjoint_sweeps


def test_call_limit_and_failure_statuses():
    with Task(method=0) as task:
        limited = task.run(max_calls=3)
    assert (limited.status, limited.success, limited.ncalls) == (2, False, 3)
    with Task(method=0, curve="too-rough") as task:
        failed = task.run()
    assert (failed.status, failed.success) == (1, False)
    assert failed.message == failed.records[-1].message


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


def test_a_float_input_stands_for_its_decimal_as_on_the_command_line():
    record = start_record(TaskInputs(curvature=0.9, forcing="0.25"))
    assert bytes(record.CurvatureConstant) == extended.to_bytes(np.longdouble("0.9"))
    assert bytes(record.CurvatureConstant) != extended.to_bytes(np.longdouble(0.9))
    assert bytes(record.ForcingLimit) == extended.to_bytes(np.longdouble("0.25"))
    exact = np.nextafter(np.longdouble("0.9"), np.longdouble(1))
    assert bytes(start_record(TaskInputs(curvature=exact)).CurvatureConstant) == extended.to_bytes(exact)
