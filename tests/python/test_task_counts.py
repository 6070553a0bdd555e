"""Task counts its solves from the task library's TaskCounts export, and
those counts are the ones the model library's counted driver gives: record
for record, for every method on every named curve."""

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


def test_counting_reads_the_export_once_a_call(monkeypatch):
    """With the export, counting is one read of the library's counts after
    each call and no counted driver beside it (what it costs is measured by
    bench/counts_overhead.py)."""
    reads = [0]
    read = task_module._TaskCountsExport.counts_at_write

    def counted(self):
        reads[0] += 1
        return read(self)

    monkeypatch.setattr(task_module._TaskCountsExport, "counts_at_write", counted)
    with Task(method=1, curve="varied") as t:
        assert isinstance(t._twin, task_module._TaskCountsExport)
        result = t.run()
    assert result.nfev > 0
    assert reads[0] == len(t.records), (reads[0], len(t.records))
