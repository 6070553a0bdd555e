"""What a task run may still have got wrong when it ended, in the words
every host reports: farther from the reference than it started, or on a
curve whose ends (extrapolated from the two nearest nodes) leave the
roughness range and so cannot be fed back as a reference."""

from .inputs import _TABLE, ROUGHNESS_HIGHEST, ROUGHNESS_LOWEST
from .record import CONTROL_POINT_KM

ENDED_FARTHER = _TABLE["warnings"]["ended_farther"]
CURVE_END_OUTSIDE = _TABLE["warnings"]["curve_end_outside"]
CURVE_ENDS = (1, 7)


def curve_end_warning(point, roughness):
    """The warning for an end of the reported curve, naming the end and its roughness."""
    return f"{CURVE_END_OUTSIDE}: point {point} ({CONTROL_POINT_KM[point - 1]:g} km) has n = {float(roughness):.5g}"


def run_warnings(first, last):
    """The warnings of a task from its first and its last Record, in this order."""
    warnings = []
    if last.error_norm > first.error_norm:
        warnings.append(ENDED_FARTHER)
    for point in CURVE_ENDS:
        n = last.roughness[point - 1]
        if not ROUGHNESS_LOWEST <= n <= ROUGHNESS_HIGHEST:
            warnings.append(curve_end_warning(point, n))
    return warnings
