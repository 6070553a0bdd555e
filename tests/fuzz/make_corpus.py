#!/usr/bin/python3
"""Writes the seed corpus of the hostile host (tests/fuzz/corpus): standard
tasks of every method code, the reproducers of known faults, and records
with non-finite, denormal, huge and junk values. The input format is
described in HostileHost.h.

    /usr/bin/python3 tests/fuzz/make_corpus.py [DIR]
"""
import math
import os
import struct
import sys

VARIED = [100, 150, 170, 120, 60, 90, 140]
LOW = [60, 110, 150, 120, 80, 100, 140]
HIGH = [120, 180, 220, 160, 90, 140, 200]
ADJOINT_NAN = [53.5, 268.91, 268.91, 268.91, 157.2, 240.56, 240.64]
TOO_ROUGH = [600] * 7


def extended(x):
    """The x87 extended value of a double (exact), or raw 10 bytes."""
    if isinstance(x, bytes):
        return x
    if math.isnan(x):
        return struct.pack("<QH", 0xC000000000000000, 0x7FFF)
    sign = 0x8000 if math.copysign(1.0, x) < 0 else 0
    if math.isinf(x):
        return struct.pack("<QH", 0x8000000000000000, 0x7FFF | sign)
    if x == 0:
        return struct.pack("<QH", 0, sign)
    m, e = math.frexp(abs(x))  # x = m * 2**e, 0.5 <= m < 1
    significand = int(m * (1 << 64))
    return struct.pack("<QH", significand, (e - 1 + 16383) | sign)


def segment(method=0, count=0, inner=10, history=5, curvature=0.9, forcing=0.5, curve=VARIED,
            message=0, cw=0x037F, mxcsr=0x1F80, calls=8, alternate=True, exit_after=0,
            standard=None, keep=False, junk=False, vary=False, fill=0):
    plan = (1 if alternate else 0) | (exit_after & 7) << 1
    plan |= (0x10 if standard is not None else 0) | (0x20 if keep else 0)
    plan |= (0x40 if junk else 0) | (0x80 if vary else 0)
    data = struct.pack("<iiii", method, count, inner, history)
    data += extended(curvature) + extended(forcing)
    data += b"".join(struct.pack("<d", y) for y in curve)
    data += struct.pack("<IHHBBBB", message, cw, mxcsr, (calls - 1) % 8, plan, fill,
                        0 if standard is None else standard)
    assert len(data) == 104
    return data


CAUSES = {"method": 1, "history": 2, "curve": 4, "curvature": 8, "forcing": 16, "reference": 32}


def tasks(count, causes=(), single=False, base=7, stride=1, history=65537, curvature=float("nan"),
          forcing=float("nan"), cw=0x037F, mxcsr=0x1F80, curve=None, low_memory_used_up=False):
    """A task-after-task segment: count failing tasks, each on a fresh record,
    for the causes named (the first five when none are). With the cause
    "reference", curve is the first such task's reference curve."""
    mask = sum(CAUSES[c] for c in causes) | (0x80 if single else 0) | (0x40 if low_memory_used_up else 0)
    data = struct.pack("<iiiBBH", base, stride, history, (count - 1) % 96, mask, 0)
    data += extended(curvature) + extended(forcing)
    if curve is not None:
        data += b"".join(struct.pack("<d", y) for y in curve)
    data += bytes(92 - len(data))
    data += struct.pack("<IHHBBBB", 0, cw, mxcsr, 0, 0, 0, 0x80)
    assert len(data) == 104
    return data


def write(directory, name, *segments):
    with open(os.path.join(directory, name), "wb") as f:
        f.write(b"".join(segments))


def continued(**kw):
    """A segment that goes on with the record and the task of the one before."""
    return segment(keep=True, count=1, **kw)


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(directory, exist_ok=True)
    nan, inf = float("nan"), float("inf")
    for m in range(-1, 8):
        write(directory, "method%d" % m, segment(method=m), continued(method=m, standard=(m + 1) % 8))
    # Method 6, then method 1 or 4 in the same library.
    for m in (1, 4):
        write(directory, "after-m6-m%d" % m, segment(method=6, curve=LOW, calls=6),
              segment(method=m, curve=HIGH), continued(method=m, standard=m))
    # The adjoint's square root of a negative depth, then healthy tasks.
    write(directory, "adjoint-nan-m4", segment(method=4, curve=ADJOINT_NAN),
          continued(method=4), segment(method=1, curve=HIGH, standard=1))
    write(directory, "failure-then-success", segment(method=1, curve=TOO_ROUGH),
          segment(method=7, standard=7))
    for inner in (0, -5, 5000, -2**31, 2**31 - 1):
        write(directory, "m6-inner%d" % inner, segment(method=6, inner=inner, calls=3))
    write(directory, "history-huge", segment(method=2, history=70000), segment(method=2, history=-2**31))
    write(directory, "hostile-numbers",
          segment(method=0, curvature=nan, forcing=inf, curve=[100, nan, 170, inf, -inf, 5e-324, 1e308]),
          segment(method=3, curvature=-inf, forcing=nan, curve=[1e-310] * 7),
          segment(method=2, curvature=struct.pack("<QH", 0x0000000000000001, 0x0000),  # extended denormal
                  forcing=struct.pack("<QH", 0x4000000000000000, 0x3FFF),  # unnormal
                  curve=[-1e300] * 7),
          segment(method=5, curvature=struct.pack("<QH", 0xFFFFFFFFFFFFFFFF, 0x7FFE),  # largest
                  forcing=struct.pack("<QH", 0x0000000000000000, 0x7FFF),  # pseudo-infinity
                  curve=VARIED, standard=5))
    write(directory, "junk-record", segment(method=3, message=0xDEADBEEF, junk=True, fill=0x5A),
          continued(method=3, message=0x00001000), segment(method=2, junk=True, fill=0xC3, message=0xFFFFFFFF))
    write(directory, "continue-without-task", segment(count=7, message=0x12345678))
    write(directory, "exit-task", segment(method=2, exit_after=3), continued(method=2, exit_after=1),
          segment(method=0, count=5, standard=0))
    # Task after task in one library, each on a fresh record: 96 distinct
    # method codes from 7 (the 63rd text once became "Error! Out of memory."),
    # then every cause mixed, then each non-finite input alone.
    write(directory, "tasks-method-codes", tasks(96, ["method"], single=True),
          tasks(96, ["method"], single=True, base=-2**31, stride=-3))
    write(directory, "tasks-every-cause", tasks(96), tasks(96, base=1000, stride=7, history=2**31 - 1))
    write(directory, "tasks-curve-points", tasks(48, ["curve"], single=True), tasks(48, ["curve"]))
    write(directory, "tasks-parameters",
          tasks(24, ["curvature"], single=True, curvature=inf),
          tasks(24, ["curvature", "forcing"], curvature=struct.pack("<QH", 0x4000000000000000, 0x7FFF),  # pseudo-NaN
                forcing=struct.pack("<QH", 0x4000000000000000, 0x3FFF)),  # unnormal
          tasks(24, ["forcing"], single=True, forcing=-inf),
          tasks(24, ["curvature", "forcing", "history"], curvature=0.9, forcing=0.5, cw=0x0040, mxcsr=0x8040))
    # Non-finite inputs that once ran on as if finite, or ended with the
    # negative-depth message, followed by a healthy task of the same method.
    write(directory, "non-finite-inputs",
          segment(method=5, curvature=nan, standard=5),
          segment(method=2, curvature=struct.pack("<QH", 0x4000000000000000, 0x3FFF), standard=2),  # unnormal
          segment(method=3, forcing=inf, standard=3),
          segment(method=1, curve=[100, 150, 170, 120, 60, 90, -inf], standard=1))
    # References whose flow fails, where the solve of the initial guess on
    # the depths left failed too and its message once took the place of the
    # first failure's: at 18.333 km in place of 20 km, at node 0 ("x= km")
    # in place of 1.667 km, a misfit that is no number in place of node 0;
    # then drawn in-range curves, many of them too rough.
    first_failures = [[-24, 266, 52, 307, -66, 603, 743], [525, 557, 669, 678, 191, 599, 559],
                      [-89, 508, 697, -57, 543, 317, 553]]
    write(directory, "tasks-reference-first-failure",
          *(tasks(1, ["reference"], single=True, curve=c) for c in first_failures),
          tasks(96, ["reference"], single=True, curve=[756.496] * 7))
    write(directory, "tasks-reference-mixed", tasks(96, ["reference", "method", "history", "curve"]))
    # The addresses below 4 GiB used up before the tasks: method code 7 and a
    # too-rough curve once stopped with no message, read as converged.
    write(directory, "tasks-low-memory-used-up",
          tasks(1, ["method"], single=True, low_memory_used_up=True),
          tasks(1, ["reference"], single=True, curve=TOO_ROUGH, low_memory_used_up=True),
          tasks(96, low_memory_used_up=True),
          tasks(48, ["reference", "history"], low_memory_used_up=True))
    write(directory, "host-environment", segment(method=1, cw=0x0040, mxcsr=0x8040, vary=True),
          continued(method=1, cw=0x0F7F, mxcsr=0x7F80), segment(method=6, cw=0x0240, mxcsr=0xFFBF))


if __name__ == "__main__":
    main()
