"""Finding the libraries: the override, a clear reason when they are
missing, and a pip installation that carries them beside the package."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import tarvesk
from tarvesk import Model, Task, inputs, libraries

CHECKOUT = pathlib.Path(__file__).resolve().parents[2]


@pytest.mark.parametrize("make, reason", [
    (lambda d: d / "missing.so", "TARVESK_LIBRARY={} does not exist"),
    (lambda d: d, "TARVESK_LIBRARY={} is not a file"),
])
def test_a_missing_task_library_raises_os_error_with_the_reason(tmp_path, monkeypatch, make, reason):
    path = make(tmp_path)
    monkeypatch.setenv("TARVESK_LIBRARY", str(path))
    with pytest.raises(OSError) as raised:
        Task(count_solves=False)
    assert reason.format(path) in str(raised.value)
    assert "\n" not in str(raised.value)


def test_a_file_that_is_no_library_raises_os_error(tmp_path):
    junk = tmp_path / "libTarvesk.so"
    junk.write_bytes(b"not a shared object")
    with pytest.raises(OSError, match=f"cannot load the task library {junk}"):
        Task(library=junk, count_solves=False)
    with pytest.raises(OSError, match="cannot load the model library"):
        Model(library=junk)


def test_a_library_without_the_entry_points_is_refused():
    model = libraries.find_library(libraries.MODEL_LIBRARY)
    with pytest.raises(OSError, match="StartFirst, StartNext, ExitTask missing"):
        Task(library=model, count_solves=False)


def test_without_build_tree_or_override_the_reason_names_the_places(monkeypatch, tmp_path):
    monkeypatch.delenv("TARVESK_MODEL_LIBRARY", raising=False)
    monkeypatch.setattr(libraries, "PACKAGE_DIR", tmp_path / "package")
    monkeypatch.setattr(libraries, "BUILD_DIR", tmp_path / "build")
    with pytest.raises(OSError) as raised:
        Model()
    text = str(raised.value)
    assert text.startswith("cannot find libTarveskModel.so: looked at")
    assert str(tmp_path / "build" / "libTarveskModel.so") in text and "TARVESK_MODEL_LIBRARY" in text


def test_the_private_copy_is_removed_once_loaded(monkeypatch, tmp_path):
    monkeypatch.setattr(libraries.tempfile, "tempdir", str(tmp_path))
    with Task(count_solves=False) as task:
        next(task)
        assert list(tmp_path.iterdir()) == []


MANUAL_INSTALL = "/usr/bin/python3 -m pip install --no-build-isolation --prefix DIR ./python"


def test_the_manuals_install_line_installs_into_a_clean_prefix(tmp_path):
    # The line as docs/python.md gives it, run from a checkout (a copy: the
    # package sources, the header that holds the project's version and the
    # two built libraries in build/) with a prefix
    # of its own, as the manual says to on a Debian whose Python is
    # externally managed; then the package is used from that prefix alone.
    manual = " ".join((CHECKOUT / "docs" / "python.md").read_text().replace("`", " ").split())
    assert MANUAL_INSTALL in manual
    checkout = tmp_path / "checkout"
    shutil.copytree(CHECKOUT / "python", checkout / "python",
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    (checkout / "include" / "tarvesk").mkdir(parents=True)
    shutil.copy2(CHECKOUT / "include" / "tarvesk" / "TaskRecord.h", checkout / "include" / "tarvesk")
    (checkout / "build").mkdir()
    for name in (libraries.TASK_LIBRARY, libraries.MODEL_LIBRARY):
        shutil.copy2(libraries.find_library(name), checkout / "build" / name)
    # The table of inputs that the build writes.
    (checkout / "build" / "python" / "tarvesk").mkdir(parents=True)
    shutil.copy2(inputs.table_path(), checkout / "build" / "python" / "tarvesk" / inputs.TABLE_FILE)
    prefix = tmp_path / "prefix"
    environment = {k: v for k, v in os.environ.items() if not k.startswith("TARVESK_") and k != "PYTHONPATH"}
    line = [str(prefix) if word == "DIR" else word for word in MANUAL_INSTALL.split()]
    done = subprocess.run([*line, "--no-index", "--quiet"],
                          capture_output=True, text=True, env=environment, cwd=checkout)
    assert done.returncode == 0, done.stderr
    installed = [p for p in prefix.rglob("tarvesk") if (p / "__init__.py").is_file()]
    assert len(installed) == 1, installed
    package = installed[0]
    assert (package / libraries.TASK_LIBRARY).is_file() and (package / libraries.MODEL_LIBRARY).is_file()
    assert (package / inputs.TABLE_FILE).read_bytes() == inputs.table_path().read_bytes()
    environment["PYTHONPATH"] = str(package.parent)
    script = ("import tarvesk, tarvesk.libraries as l; r = tarvesk.Task(method=5).run(); "
              "m = tarvesk.Model(); print(tarvesk.__file__, l.find_library(l.MODEL_LIBRARY), r.status, r.nfev, "
              "m.objective().fun(r.final_roughness[1:12]) > 0, tarvesk.__version__)")
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=environment,
                         cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    package_file, found, status, nfev, positive, version = run.stdout.split()
    assert pathlib.Path(package_file).parent == package
    assert pathlib.Path(found) == package / libraries.MODEL_LIBRARY
    assert status == "converged" and int(nfev) > 0 and positive == "True"
    # The installed package carries the checkout's version, and its
    # commands answer from the prefix's bin.
    assert version == tarvesk.__version__
    for command in ("tarvesk-peers", "tarvesk-accuracy", "tarvesk-exactmethods"):
        helped = subprocess.run([str(prefix / "local" / "bin" / command), "--help"], capture_output=True, text=True,
                                env=environment, cwd=tmp_path, timeout=120)
        assert helped.returncode == 0 and "usage:" in helped.stdout, (command, helped.stderr)


def test_pip_refuses_to_build_without_the_libraries(tmp_path):
    source = tmp_path / "checkout" / "python"
    shutil.copytree(CHECKOUT / "python", source, ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    shutil.copytree(CHECKOUT / "include", tmp_path / "checkout" / "include")
    environment = {k: v for k, v in os.environ.items() if not k.startswith("TARVESK_")}
    environment["TARVESK_BUILD_DIR"] = str(tmp_path / "empty")
    done = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--no-index",
                           "--target", str(tmp_path / "site"), str(source)],
                          capture_output=True, text=True, env=environment, cwd=tmp_path)
    assert done.returncode != 0
    assert "cannot find libTarvesk.so, libTarveskModel.so, python/tarvesk/task_inputs.json in" in done.stdout + done.stderr
