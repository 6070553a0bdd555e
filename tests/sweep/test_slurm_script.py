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


def array_task(directory, plan, task_id, count, first=1):
    environment = dict(os.environ, SLURM_ARRAY_TASK_ID=str(task_id), SLURM_ARRAY_TASK_COUNT=str(count),
                       SLURM_ARRAY_TASK_MIN=str(first), SLURM_CPUS_PER_TASK="2", TARVESK=PROGRAM,
                       TARVESK_PLAN=str(plan))
    return subprocess.run(["bash", SCRIPT], cwd=directory, env=environment, capture_output=True, text=True)


def test_submission_makes_logs_and_submits_an_array_of_the_shard_count(tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    sbatch = bin_dir / "sbatch"
    sbatch.write_text('#!/bin/sh\nprintf "%s\\n" "$@" > "$PWD/sbatch-arguments"\n')
    sbatch.chmod(0o755)
    work = tmp_path / "study"
    work.mkdir()
    plan = plan_file(work)
    environment = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", TARVESK=PROGRAM)
    done = subprocess.run(["bash", SCRIPT, "plan.jsonl", "4", "--time=00:10:00"], cwd=work, env=environment,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert (work / "logs").is_dir() and (work / "results").is_dir()
    arguments = (work / "sbatch-arguments").read_text().splitlines()
    assert arguments[0] == "--array=1-4"
    assert arguments[1] == f"--export=ALL,TARVESK={PROGRAM},TARVESK_PLAN={plan.resolve()}"
    assert arguments[2:] == ["--time=00:10:00", str(SCRIPT)]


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
