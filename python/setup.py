"""Builds the package with the two shared libraries beside its modules.

The libraries come from the CMake build tree: <checkout>/build, or the
directory named by TARVESK_BUILD_DIR. Build the project first:

    cmake -S . -B build && cmake --build build
    pip install --no-build-isolation ./python
"""

import os
import pathlib
import shutil

import importlib.util

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

LIBRARIES = ("libTarvesk.so", "libTarveskModel.so")
# The table of task inputs, which the build writes from the program's own
# table (tarvesk inputs --json); the package reads it from beside itself.
INPUTS_TABLE = pathlib.Path("python") / "tarvesk" / "task_inputs.json"
# The sweep program, copied beside the libraries when it was built, so that
# tarvesk.sweep finds it in an installed package (it loads the task library
# beside itself).
PROGRAM = pathlib.Path("host") / "tarvesk"


def _version_module():
    """tarvesk/version.py alone: importing the package would need numpy."""
    found = importlib.util.spec_from_file_location("tarvesk_version", pathlib.Path(__file__).parent / "tarvesk" / "version.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


VERSION = _version_module()


def build_directory():
    value = os.environ.get("TARVESK_BUILD_DIR")
    if value:
        return pathlib.Path(value)
    return pathlib.Path(__file__).resolve().parent.parent / "build"


class BuildWithLibraries(build_py):
    """Copies the built libraries into the package."""

    def run(self):
        super().run()
        source = build_directory()
        missing = [name for name in (*LIBRARIES, str(INPUTS_TABLE)) if not (source / name).is_file()]
        if missing:
            raise SystemExit(f"cannot find {', '.join(missing)} in {source}: build the project first "
                             "(cmake -S . -B build && cmake --build build) or set TARVESK_BUILD_DIR")
        target = pathlib.Path(self.build_lib) / "tarvesk"
        # The project's version, from the header, for the installed package.
        (target / VERSION.VERSION_FILE.name).write_text(VERSION.project_version() + "\n")
        for name in LIBRARIES:
            shutil.copy2(source / name, target / name)
        shutil.copy2(source / INPUTS_TABLE, target / INPUTS_TABLE.name)
        if (source / PROGRAM).is_file():
            shutil.copy2(source / PROGRAM, target / PROGRAM.name)


class BinaryDistribution(Distribution):
    """The package carries shared libraries: its wheel is for one platform."""

    def has_ext_modules(self):
        return True


setup(version=VERSION.project_version(), cmdclass={"build_py": BuildWithLibraries}, distclass=BinaryDistribution)
