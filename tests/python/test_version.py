"""One version: the package's tarvesk.__version__ is the header's, which
the program reports with --version and the loaded task library with its
TarveskVersion export; and every module that runs as a command answers
--help without running its job."""

import ctypes
import os
import subprocess
import sys

import pytest

import tarvesk
from conftest import CHECKOUT
from tarvesk import libraries, version


def test_the_package_version_is_the_programs(host_program):
    done = subprocess.run([str(host_program), "--version"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == f"tarvesk {tarvesk.__version__}"


def test_the_package_version_is_the_loaded_librarys():
    library = ctypes.CDLL(str(libraries.find_library(libraries.TASK_LIBRARY)))
    library.TarveskVersion.restype = ctypes.c_char_p
    library.TarveskVersion.argtypes = []
    assert library.TarveskVersion().decode() == tarvesk.__version__


@pytest.mark.parametrize("text, expected", [
    ("#define TARVESK_VERSION_MAJOR 1\n#define TARVESK_VERSION_MINOR 12\n#define TARVESK_VERSION_PATCH 3\n", "1.12.3"),
    ("#define TARVESK_VERSION_MAJOR 2\n#define TARVESK_VERSION_PATCH 0\n#define TARVESK_VERSION_MINOR 0\n", "2.0.0"),
])
def test_the_version_is_read_from_the_headers_three_numbers(text, expected):
    assert version.version_from_header(text) == expected


def test_a_header_without_a_version_is_refused():
    with pytest.raises(ValueError, match="TARVESK_VERSION_PATCH"):
        version.version_from_header("#define TARVESK_VERSION_MAJOR 1\n#define TARVESK_VERSION_MINOR 2\n")


def test_the_checkouts_package_reads_the_checkouts_header():
    header = (CHECKOUT / "include" / "tarvesk" / "TaskRecord.h").read_text()
    assert tarvesk.__version__ == version.version_from_header(header)


@pytest.mark.parametrize("module", ["tarvesk.peers", "tarvesk.accuracy", "tarvesk.exactmethods"])
def test_every_command_module_answers_help_without_running(module, tmp_path):
    environment = dict(os.environ, PYTHONPATH=str(CHECKOUT / "python"))
    done = subprocess.run([sys.executable, "-m", module, "--help"], capture_output=True, text=True,
                          env=environment, cwd=tmp_path, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(f"usage: python3 -m {module}")
    assert list(tmp_path.iterdir()) == []  # nothing written: no job ran
