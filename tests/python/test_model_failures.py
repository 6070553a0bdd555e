"""Each kind of failure inside the model library reaches Python as its own exception, with the library's text:
a refused argument as ValueError, memory running out as MemoryError, a fault of the library as
ModelLibraryError; none of them as another."""

import os
import subprocess
import sys
import textwrap

import pytest

from tarvesk import field, modellib

# A reach whose roughness has one parameter per node, at a million nodes: its parameter map holds 10^12 reals.
HUGE_REACH = textwrap.dedent("""\
    [reach]
    length = 30000.0
    width = 45.0
    bed_slope = 0.0002
    nodes = 1000000

    [time]
    levels = 10
    step = 120.0

    [upstream]
    discharge = 100.0

    [downstream]
    condition = "normal_depth"

    [roughness]
    parameters = "nodes"
    start = 0.035
    """)


def test_a_reach_too_large_for_memory_raises_memory_error(tmp_path):
    path = tmp_path / "huge.toml"
    path.write_text(HUGE_REACH)
    # In a process of its own whose address space is bounded, so that the allocation fails on every machine
    # whatever its memory and overcommit.
    script = textwrap.dedent(f"""\
        import resource
        limit = 4 << 30
        resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
        from tarvesk import field
        try:
            field.Reach({str(path)!r})
        except MemoryError as e:
            print("MemoryError:", e)
        except Exception as e:
            print(type(e).__name__ + ":", e)
        else:
            print("opened")
        """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                          env=os.environ)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == f"MemoryError: reach {path}: memory ran out inside the model"


def test_a_fault_in_a_reach_file_is_a_refused_argument_with_its_place(tmp_path):
    path = tmp_path / "bad.toml"
    path.write_text(HUGE_REACH.replace("nodes = 1000000", "nodes = 2.5"))
    with pytest.raises(field.ReachError) as refused:
        field.Reach(str(path))
    assert isinstance(refused.value, ValueError)
    assert str(refused.value) == f"{path}:5: reach.nodes: not a whole number"


@pytest.mark.parametrize("status, exception, text", [
    (modellib.BAD_ARGUMENT, ValueError, "gradient: step: 0.5 is outside 0 < step < 0.1"),
    (modellib.NO_MEMORY, MemoryError, "gradient: memory ran out inside the model"),
    (modellib.INTERNAL_ERROR, modellib.ModelLibraryError, "gradient: internal error of the model: the tape is full"),
    (99, modellib.ModelLibraryError, "gradient: unknown status 99 from the model library"),
])
def test_each_status_raises_its_own_exception_with_the_librarys_text(status, exception, text):
    messages = {modellib.BAD_ARGUMENT: "step: 0.5 is outside 0 < step < 0.1",
                modellib.NO_MEMORY: "memory ran out inside the model",
                modellib.INTERNAL_ERROR: "internal error of the model: the tape is full"}
    with pytest.raises(exception) as raised:
        modellib.check(status, "gradient", messages.get(status, ""))
    assert str(raised.value) == text
    # A fault of the library is never read as running out of memory, nor memory as a refused argument.
    assert isinstance(raised.value, MemoryError) == (status == modellib.NO_MEMORY)
    assert isinstance(raised.value, ValueError) == (status == modellib.BAD_ARGUMENT)
