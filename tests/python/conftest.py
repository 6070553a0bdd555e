"""Shared set-up of the Python tests: the package of the checkout, the
built host program and libraries (named by ctest's environment, else the
build tree)."""

import os
import pathlib
import sys

import pytest

CHECKOUT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(CHECKOUT / "python"))


@pytest.fixture(scope="session")
def host_program():
    path = pathlib.Path(os.environ.get("TARVESK_HOST", CHECKOUT / "build" / "host" / "tarvesk"))
    if not path.is_file():
        pytest.skip(f"the tarvesk host program is not built ({path})")
    return path
