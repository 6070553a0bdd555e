"""The x87 80-bit extended reals of the task record and of the model.

On x86-64 numpy's ``longdouble`` is that format, stored in 16 bytes with
the 10 significant bytes first, so a record field converts to and from it
byte for byte, with no rounding.
"""

import numpy as np

EXTENDED_BYTES = 10

_info = np.finfo(np.longdouble)
NATIVE = _info.nmant == 63 and _info.nexp == 15 and np.dtype(np.longdouble).itemsize in (12, 16)
_PAD = bytes(np.dtype(np.longdouble).itemsize - EXTENDED_BYTES) if NATIVE else b""


def require_native():
    """Raise unless numpy's longdouble is the x87 extended format."""
    if not NATIVE:
        raise OSError("numpy's longdouble is not the x87 80-bit extended format on this machine; "
                      "the Tarvesk libraries need an x86 processor")


def from_bytes(field):
    """The extended real held in 10 bytes, as numpy longdouble."""
    require_native()
    if len(field) != EXTENDED_BYTES:
        raise ValueError(f"an extended real has {EXTENDED_BYTES} bytes, got {len(field)}")
    return np.frombuffer(bytes(field) + _PAD, dtype=np.longdouble)[0]


def to_bytes(value):
    """The 10 bytes of an extended real."""
    require_native()
    return np.array([value], dtype=np.longdouble).tobytes()[:EXTENDED_BYTES]


def parse(text):
    """The extended real nearest to a decimal text."""
    return np.longdouble(text)


def decimal_of(value):
    """A real argument as an extended real.

    A Python float stands for the decimal it prints as (0.9 means the
    extended real nearest to 0.9, as the command line reads it, not the
    double nearest to 0.9); numpy longdouble is taken as it is; a text is
    read as a decimal.
    """
    if isinstance(value, np.longdouble):
        return value
    if isinstance(value, str):
        return parse(value.strip())
    if isinstance(value, (bool, np.bool_)):
        raise TypeError("a real number is needed, not a bool")
    if isinstance(value, (int, np.integer)):
        return np.longdouble(int(value))
    if isinstance(value, (float, np.floating)):
        return parse(repr(float(value)))
    raise TypeError(f"a real number is needed, not {type(value).__name__}")
