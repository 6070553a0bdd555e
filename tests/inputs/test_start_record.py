"""The Python package's start record is, byte for byte, the record that the
public header's TarveskDefaultStartInputs and TarveskFillStartRecord fill
(and so tarvesk run's)."""

import ctypes
import os
import subprocess

import pytest

from tarvesk.inputs import TaskInputs
from tarvesk.record import start_record

PROBE = os.environ["START_RECORD_PROBE"]

CASES = [
    dict(),
    dict(method=6, inner_steps=1001, curve="rising"),
    dict(method=2, history=65536, curvature="0.123456789012345678", forcing="1e-30",
         curve=[-133.499, 756.496, 0.5, 1e-3, 100.92, 17, 600]),
]


@pytest.mark.parametrize("arguments", CASES)
def test_start_record_equals_the_headers(arguments):
    inputs = TaskInputs(**arguments)
    record = start_record(inputs)
    ours = ctypes.string_at(ctypes.addressof(record), ctypes.sizeof(record))
    curvature = arguments.get("curvature", "0.9")
    forcing = arguments.get("forcing", "0.5")
    probe = subprocess.run([PROBE, str(inputs.method), str(inputs.inner_steps), str(inputs.history), curvature,
                            forcing, *(repr(float(y)) for y in inputs.curve)],
                           check=True, capture_output=True, text=True)
    assert ours.hex() == probe.stdout.strip()
