"""Task counts its solves from the task library's TaskCounts export, and
those counts are the ones the model library's counted driver gives: record
for record, for every method on every named curve."""

import time

import pytest

from tarvesk import task as task_module
from tarvesk.task import Task

CURVES = ("varied", "uniform", "rising", "too-rough")


def counts(task):
    return [(r.flow_solves, r.adjoint_sweeps) for r in task.records]


@pytest.mark.parametrize("curve", CURVES)
@pytest.mark.parametrize("method", range(7))
def test_the_export_counts_as_the_counted_driver(method, curve, monkeypatch):
    with Task(method=method, curve=curve) as direct:
        assert isinstance(direct._twin, task_module._TaskCountsExport)
        direct.run(max_calls=300)
        from_export = counts(direct), direct.counts
    monkeypatch.setattr(task_module._TaskCountsExport, "available", staticmethod(lambda library: False))
    with Task(method=method, curve=curve) as twin:
        assert isinstance(twin._twin, task_module._CountedTwin)
        twin.run(max_calls=300)
        from_twin = counts(twin), twin.counts
    assert from_export == from_twin
    assert from_export[1].flow_solves > 0


def test_counting_costs_little_beside_the_library():
    """A counted run takes at most 5 % more than an uncounted one (best of
    five, so that a busy machine does not decide it)."""
    def best(count_solves):
        times = []
        for _ in range(5):
            start = time.perf_counter()
            with Task(method=1, curve="varied", count_solves=count_solves) as t:
                t.run()
            times.append(time.perf_counter() - start)
        return min(times)

    assert best(True) <= 1.05 * best(False) + 0.002
