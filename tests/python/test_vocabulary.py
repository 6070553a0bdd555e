"""The package's outcome words, result keys and warning texts are the host
library's: read from its sources, so that a copy that drifts fails here."""

import re

from conftest import CHECKOUT
from tarvesk import outcome, run_warnings

HOST = CHECKOUT / "host" / "lib"


def test_the_status_words_are_the_hosts_in_its_order():
    source = (HOST / "Outcome.cpp").read_text()
    table = source[source.index("kWords[] = {"):]
    table = table[:table.index("};")]
    assert tuple(re.findall(r'\{Outcome::\w+, "([^"]+)"\}', table)) == outcome.STATUS_WORDS


def test_the_result_keys_are_the_hosts():
    keys = re.findall(r'inline constexpr const char\* k\w+ = "([^"]+)";', (HOST / "Outcome.h").read_text())
    assert set(outcome.RESULT_KEYS) <= set(keys)


def test_the_warning_texts_are_the_hosts():
    header = (HOST / "RunWarnings.h").read_text()
    texts = dict(re.findall(r'inline constexpr const char\* (k\w+) =\s*"([^"]+)";', header))
    assert texts["kEndedFartherWarning"] == run_warnings.ENDED_FARTHER
    assert texts["kCurveEndOutsideWarning"] == run_warnings.CURVE_END_OUTSIDE
