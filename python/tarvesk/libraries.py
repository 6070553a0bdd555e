"""Finding and loading the two shared libraries.

The package reaches them through ctypes rather than a compiled extension:
the task library is used as a host uses it, through its three C exports
and its binary record, and a separate instance per task needs nothing but
dlopen of a separate path, which an extension module linked against the
library could not give (one module, one instance per process). The
package itself thus needs no compiler and no build step of its own.

The task library (libTarvesk.so) keeps one task per loaded instance, so
every Task loads a private copy of it: the file is copied to a temporary
path, loaded from there with RTLD_LOCAL (a path of its own gives an
instance of its own) and the copy is unlinked at once. The model library
(libTarveskModel.so) keeps its state behind handles and is loaded once.

Lookup, for each library: the environment variable (TARVESK_LIBRARY,
TARVESK_MODEL_LIBRARY) when set, else the file beside the package (an
installed package), else the build tree of the source checkout
(<checkout>/build).
"""

import ctypes
import os
import pathlib
import shutil
import tempfile

import _ctypes

TASK_LIBRARY = "libTarvesk.so"
MODEL_LIBRARY = "libTarveskModel.so"
_VARIABLES = {TASK_LIBRARY: "TARVESK_LIBRARY", MODEL_LIBRARY: "TARVESK_MODEL_LIBRARY"}

PACKAGE_DIR = pathlib.Path(__file__).resolve().parent
BUILD_DIR = PACKAGE_DIR.parent.parent / "build"


def find_library(name, path=None):
    """The path of a library: the given path, the variable, beside the package or the build tree."""
    variable = _VARIABLES[name]
    if path is not None:
        return _existing(pathlib.Path(path), f"the library {path}")
    value = os.environ.get(variable)
    if value:
        return _existing(pathlib.Path(value), f"{variable}={value}")
    candidates = [PACKAGE_DIR / name, BUILD_DIR / name]
    for candidate in candidates:
        if candidate.is_file():
            return candidate
    looked = " and ".join(str(c) for c in candidates)
    raise OSError(f"cannot find {name}: looked at {looked}; build the project "
                  f"(cmake -S . -B build && cmake --build build) or set {variable}")


def _existing(path, what):
    if not path.exists():
        raise OSError(f"cannot find the library: {what} does not exist")
    if not path.is_file():
        raise OSError(f"cannot use the library: {what} is not a file")
    return path


def _load(path, what, shown=None):
    shown = shown or path
    try:
        return ctypes.CDLL(str(path), mode=os.RTLD_LOCAL | os.RTLD_NOW)
    except OSError as error:
        reason = str(error).replace("\n", " ").replace(f"{path}: ", "")
        raise OSError(f"cannot load {what} {shown}: {reason}") from None


def _symbols(library, path, names):
    missing = [n for n in names if not hasattr(library, n)]
    if missing:
        raise OSError(f"{path} is not the expected library: {', '.join(missing)} missing")


class PrivateInstance:
    """One instance of a shared library of its own, loaded from a private copy."""

    def __init__(self, path, what, symbols):
        directory = tempfile.mkdtemp(prefix="tarvesk-")
        copy = os.path.join(directory, pathlib.Path(path).name)
        try:
            shutil.copyfile(path, copy)
            self.library = _load(copy, what, shown=path)
        finally:
            if os.path.exists(copy):
                os.unlink(copy)
            os.rmdir(directory)
        try:
            _symbols(self.library, path, symbols)
        except OSError:
            self.close()
            raise
        self.path = pathlib.Path(path)

    def close(self):
        """Unloads the instance; nothing of it may be used afterwards."""
        library, self.library = getattr(self, "library", None), None
        if library is not None:
            _ctypes.dlclose(library._handle)


_shared = {}


def shared_library(path, what, symbols):
    """A library loaded once per path (for libraries without global state)."""
    key = str(pathlib.Path(path).resolve())
    if key not in _shared:
        library = _load(path, what)
        _symbols(library, path, symbols)
        _shared[key] = library
    return _shared[key]
