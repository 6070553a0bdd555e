"""scripts/sweep-slurm.sh outside Slurm: its submission (with an sbatch
that only records its arguments) and its array tasks (with the variables
Slurm sets), each run in a directory of its own."""
import json
import os
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "sweep-slurm.sh"
PROGRAM = os.environ.get("TARVESK_PROGRAM", str(ROOT / "build/host/tarvesk"))


def plan_file(directory, bad_line=None):
    lines = [json.dumps({"id": f"t{i}", "method": i % 7, "curve": "varied", "max_calls": 3}) for i in range(9)]
    if bad_line is not None:
        lines[bad_line] = '{"id": "bad", "method": 9, "curve": "varied"}'
    path = directory / "plan.jsonl"
    path.write_text("\n".join(lines) + "\n")
    return path


def array_task(directory, plan, task_id, count, first=1, last=None, shards=None, options=()):
    """One array task as Slurm starts it: the array's own variables, and
    TARVESK_SHARDS where the submission handed it over."""
    environment = dict(os.environ, SLURM_ARRAY_TASK_ID=str(task_id), SLURM_ARRAY_TASK_COUNT=str(count),
                       SLURM_ARRAY_TASK_MIN=str(first), SLURM_ARRAY_TASK_MAX=str(first + count - 1 if last is None
                                                                                   else last),
                       SLURM_CPUS_PER_TASK="2", TARVESK=PROGRAM, TARVESK_PLAN=str(plan))
    environment.pop("TARVESK_SHARDS", None)
    if shards is not None:
        environment["TARVESK_SHARDS"] = str(shards)
    return subprocess.run(["bash", SCRIPT, *options], cwd=directory, env=environment, capture_output=True,
                          text=True)


def submit(tmp_path, *arguments):
    """The script's submission with an sbatch that records its arguments."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir(exist_ok=True)
    sbatch = bin_dir / "sbatch"
    sbatch.write_text('#!/bin/sh\nprintf "%s\\n" "$@" > "$PWD/sbatch-arguments"\n')
    sbatch.chmod(0o755)
    work = tmp_path / "study"
    work.mkdir(exist_ok=True)
    plan = plan_file(work)
    environment = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", TARVESK=PROGRAM)
    done = subprocess.run(["bash", SCRIPT, "plan.jsonl", *arguments], cwd=work, env=environment,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return work, plan, (work / "sbatch-arguments").read_text().splitlines()


def test_submission_makes_logs_and_submits_an_array_of_the_shard_count(tmp_path):
    work, plan, arguments = submit(tmp_path, "4", "--time=00:10:00", "--", "--task-timeout", "30")
    assert (work / "logs").is_dir() and (work / "results").is_dir()
    assert arguments[0] == "--array=1-4"
    assert arguments[1] == f"--export=ALL,TARVESK={PROGRAM},TARVESK_PLAN={plan.resolve()},TARVESK_SHARDS=4"
    # The sbatch options, the script, then the sweep run options for every array task.
    assert arguments[2:] == ["--time=00:10:00", str(SCRIPT), "--task-timeout", "30"]


def test_one_shard_submitted_again_is_that_shard_of_the_original_count(tmp_path):
    work, plan, arguments = submit(tmp_path, "3", "--array=3")
    assert "--array=3" in arguments and not any(a.startswith("--array=1-") for a in arguments)
    assert arguments[0].startswith("--export=") and arguments[0].endswith(",TARVESK_SHARDS=3")
    # Slurm then starts one task, index 3, in an array of one; passed through,
    # --dry-run writes what the shard would run.
    done = array_task(work, plan, 3, 1, first=3, shards=3, options=["--dry-run"])
    assert done.returncode == 0, done.stdout + done.stderr
    assert "shard 3/3" in done.stdout
    would = [json.loads(line)["id"] for line in done.stdout.splitlines() if line.startswith("{")]
    expected = subprocess.run([PROGRAM, "sweep", "run", str(plan), "--shard", "3/3", "--out", str(work / "x.jsonl"),
                               "--dry-run"], capture_output=True, text=True, check=True)
    assert would == [json.loads(line)["id"] for line in expected.stdout.splitlines()] and len(would) == 3


def test_array_tasks_with_claims_take_the_tasks_as_they_go(tmp_path):
    plan = plan_file(tmp_path)
    environment = dict(os.environ, TARVESK_CLAIMS=str(tmp_path / "claims"))
    ids = []
    for task_id in (1, 2, 3):
        done = subprocess.run(["bash", SCRIPT], cwd=tmp_path, capture_output=True, text=True,
                              env=dict(environment, SLURM_ARRAY_TASK_ID=str(task_id), SLURM_ARRAY_TASK_COUNT="3",
                                       SLURM_ARRAY_TASK_MIN="1", SLURM_ARRAY_TASK_MAX="3", TARVESK_SHARDS="3",
                                       SLURM_CPUS_PER_TASK="2", TARVESK=PROGRAM, TARVESK_PLAN=str(plan)))
        assert done.returncode == 0, done.stdout + done.stderr
        ids += [json.loads(line)["id"] for line in (tmp_path / f"results/shard-{task_id}.jsonl").open()]
    # Run one after another, the first takes every task and the others find them done.
    assert sorted(ids) == sorted(f"t{i}" for i in range(9))
    assert len(list((tmp_path / "claims").iterdir())) == 9


def test_an_array_task_whose_count_cannot_be_known_runs_nothing(tmp_path):
    plan = plan_file(tmp_path)
    # --array=3 submitted by hand: an array of one, index 3, no TARVESK_SHARDS.
    done = array_task(tmp_path, plan, 3, 1, first=3)
    assert done.returncode == 2 and "TARVESK_SHARDS" in done.stdout, done.stdout
    assert not (tmp_path / "results").exists() or not list((tmp_path / "results").iterdir())
    gaps = array_task(tmp_path, plan, 3, 2, first=1, last=3)  # --array=1,3
    assert gaps.returncode == 2 and "TARVESK_SHARDS" in gaps.stdout, gaps.stdout
    beyond = array_task(tmp_path, plan, 5, 1, first=5, shards=4)
    assert beyond.returncode == 2 and "is no shard 1..4" in beyond.stdout, beyond.stdout


def test_bad_submissions_are_refused(tmp_path):
    plan_file(tmp_path)
    for args, reason in ((["plan.jsonl", "0"], "SHARDS must be a whole number"),
                         (["missing.jsonl", "2"], "cannot read the plan"),
                         (["plan.jsonl"], "usage:")):
        done = subprocess.run(["bash", SCRIPT, *args], cwd=tmp_path, capture_output=True, text=True,
                              env=dict(os.environ, TARVESK=PROGRAM))
        assert done.returncode == 2 and reason in done.stderr


def test_array_tasks_run_their_shards_and_tell_failures_from_not_running(tmp_path):
    plan = plan_file(tmp_path)
    ids = []
    for task_id in (0, 1, 2):  # an array numbered from 0
        done = array_task(tmp_path, plan, task_id, 3, first=0)
        assert done.returncode == 0, done.stdout + done.stderr
        assert f"shard {task_id + 1}: done: every task of the shard has a result (exit 0)" in done.stdout
        ids += [json.loads(line)["id"] for line in (tmp_path / f"results/shard-{task_id + 1}.jsonl").open()]
    assert sorted(ids) == sorted(f"t{i}" for i in range(9))

    bad = tmp_path / "bad"
    bad.mkdir()
    plan = plan_file(bad, bad_line=4)
    statuses = [array_task(bad, plan, i, 3) for i in (1, 2, 3)]
    failed = [s for s in statuses if s.returncode == 1]
    assert len(failed) == 1 and "ran with failures" in failed[0].stdout
    assert all(s.returncode == 0 for s in statuses if s is not failed[0])

    gone = array_task(bad, bad / "missing.jsonl", 1, 3)
    assert gone.returncode == 2 and "could not run" in gone.stdout and "no task ran (exit 2)" in gone.stdout
