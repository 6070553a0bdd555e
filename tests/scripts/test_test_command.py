"""scripts/test.sh runs every stage whatever an earlier one gave, sums them
up one line each, and fails if any failed; its work is sized by the
processors it may use. Run in a scratch copy of the scripts where cmake,
ctest and the fuzz stage are stand-ins that log their arguments and fail
when told to, so that each stage's failure is shown in a second."""

import os
import shutil
import stat
import subprocess
from pathlib import Path

import pytest

CHECKOUT = Path(__file__).resolve().parents[2]

FAKE_CMAKE = """#!/bin/sh
echo "cmake $*" >> "$CALLS"
"""
# A suite of three tests, one of them failing in the stage named by $FAIL.
FAKE_CTEST = """#!/bin/sh
echo "ctest $*" >> "$CALLS"
case "$*" in
  *"--test-dir build-sanitize "*) stage=sanitize ;;
  *) stage=main ;;
esac
if [ "$FAIL" = "$stage" ]; then
  echo "67% tests passed, 1 tests failed out of 3"; exit 8
fi
echo "100% tests passed, 0 tests failed out of 3"
"""
FAKE_FUZZ = """#!/bin/sh
echo "fuzz $*" >> "$CALLS"
[ "$FAIL" != fuzz ] || { echo "==1== ERROR: libFuzzer: deadly signal"; exit 1; }
"""
FAKE_JSON_NESTING = """import os, sys
with open(os.environ["CALLS"], "a") as calls:
    calls.write("json " + " ".join(sys.argv[1:]) + "\\n")
sys.exit(1 if os.environ["FAIL"] == "json" else 0)
"""
# The stages in the order they run: what each one's stand-in logs first,
# and its line in the summary.
STAGES = (("main", "ctest build", "main suite"), ("sanitize", "ctest build-sanitize", "sanitizer suite"),
          ("fuzz", "fuzz", "fuzz"), ("json", "json", "json nesting"))


def executable(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)


@pytest.fixture
def scratch(tmp_path):
    repo = tmp_path / "repo"
    for script in ("scripts/test.sh", "scripts/processors.sh"):
        (repo / script).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(CHECKOUT / script, repo / script)
    executable(repo / "scripts/install-deps.sh", "#!/bin/sh\n")
    executable(repo / "tests/fuzz/run_fuzz.sh", FAKE_FUZZ)
    (repo / "tests/fuzz/json_nesting_fuzz.py").write_text(FAKE_JSON_NESTING)
    executable(tmp_path / "bin/cmake", FAKE_CMAKE)
    executable(tmp_path / "bin/ctest", FAKE_CTEST)
    return tmp_path


def run(scratch, fail, processors=None):
    calls = scratch / "calls.log"
    calls.write_text("")
    env = {**os.environ, "PATH": f"{scratch / 'bin'}:{os.environ['PATH']}", "CALLS": str(calls), "FAIL": fail}
    # The caller's own choices of jobs and fuzz time are not the defaults under test.
    for variable in ("TARVESK_TEST_JOBS", "TARVESK_FUZZ_SECONDS"):
        env.pop(variable, None)
    pin = (lambda: os.sched_setaffinity(0, processors)) if processors else None
    done = subprocess.run(["bash", str(scratch / "repo/scripts/test.sh")], capture_output=True, text=True,
                          env=env, timeout=60, preexec_fn=pin)
    summary = done.stdout.split("==== summary\n", 1)[1].splitlines()
    return done, summary, calls.read_text().splitlines()


@pytest.mark.parametrize("fail,code", [("none", 0)] + [(key, 1) for key, _, _ in STAGES])
def test_every_stage_runs_and_is_reported(scratch, fail, code):
    done, summary, calls = run(scratch, fail)
    assert done.returncode == code, done.stdout + done.stderr
    # Each stage ran, in order, whatever the one before it gave.
    ran = [" ".join(c.split()[:3:2]) if c.startswith("ctest") else c.split()[0]
           for c in calls if c.startswith(("ctest", "fuzz", "json"))]
    assert ran == [logged for _, logged, _ in STAGES], calls
    for key, _, name in STAGES:
        (line,) = [s for s in summary if s.startswith(name + " ")]
        assert line[len(name):].split()[0] == ("FAILED" if key == fail else "passed"), line
        if key in ("main", "sanitize"):
            tests = "67% tests passed" if key == fail else "100% tests passed"
            assert tests in line, line
    assert summary[-1] == ("test: every stage passed" if code == 0 else "test: FAILED"), summary


def test_work_is_sized_by_the_processors_it_may_use(scratch):
    usable = sorted(os.sched_getaffinity(0))
    for count in (1, 2):
        if len(usable) < count:
            continue
        done, _, calls = run(scratch, "none", processors=set(usable[:count]))
        assert done.returncode == 0, done.stdout + done.stderr
        builds = [c for c in calls if c.startswith("cmake --build")]
        suites = [c for c in calls if c.startswith("ctest")]
        (fuzz,) = [c for c in calls if c.startswith("fuzz")]
        assert len(builds) == 2 and all(f"-j{count}" in c.split() for c in builds + suites), calls
        assert fuzz.split()[1:] == ["120", str(count)], fuzz
