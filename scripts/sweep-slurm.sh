#!/bin/bash
# A sweep plan as a Slurm job array, one shard per array task, on a shared
# file system.
#
#   scripts/sweep-slurm.sh PLAN SHARDS [sbatch options...] [-- sweep run options...]
#
# run from the directory that is to hold logs/ and results/, submits this
# script as an array of SHARDS tasks, --array=1-SHARDS unless the sbatch
# options give an --array of their own (--array=3 runs shard 3 again, of
# SHARDS still). Slurm opens each task's log before the task starts, so
# logs/ is made here, at submission. Each array task runs
#
#   tarvesk sweep run PLAN --shard I/N --out results/shard-I.jsonl [sweep run options...]
#
# with N = SHARDS, handed over at submission (TARVESK_SHARDS), and I the
# task's own array index, whatever --array was given; and says in its log
# how it ended: every task with a result (exit 0), run but with failed
# tasks or skipped plan lines (exit 1: the failed lines are in its results
# file; add -- --retry failed to run them again), or not run at all (exit
# 2: bad options, plan, output or library). Submitting again resumes every
# shard; afterwards `cat results/shard-*.jsonl > results.jsonl`.
#
# With TARVESK_CLAIMS=DIR at submission the array tasks take the plan's
# tasks as they go instead (tarvesk sweep run PLAN --claims DIR --out
# results/shard-I.jsonl): each runs what no other has claimed, longest
# first, and the array ends within about one task of the even share.
#
# The program is $TARVESK, else tarvesk on PATH, else the build beside this
# script; it is resolved at submission and handed to the array tasks. It
# must run on the compute nodes: build it there, or on a machine with the
# same libraries (it needs libfmt and cpp-httplib's shared libraries).
#SBATCH --job-name=tarvesk-sweep
#SBATCH --cpus-per-task=16
#SBATCH --time=02:00:00
#SBATCH --output=logs/sweep-%A-%a.log
set -uo pipefail

say() { printf '%s shard %s: %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "${SHARD:-?}" "$*"; }

submit() {
  if [ $# -lt 2 ]; then
    echo "usage: $0 PLAN SHARDS [sbatch options...] [-- sweep run options...]" >&2
    exit 2
  fi
  local plan=$1 shards=$2
  shift 2
  local sbatch_options=() run_options=() array="--array=1-$shards"
  while [ $# -gt 0 ]; do
    if [ "$1" = "--" ]; then
      shift
      run_options=("$@")
      break
    fi
    case $1 in
      --array=*|-a*) array="" ;;
      --array) array="" ;;
    esac
    sbatch_options+=("$1")
    shift
  done
  if ! [[ $shards =~ ^[1-9][0-9]*$ ]]; then
    echo "$0: SHARDS must be a whole number above 0, not '$shards'" >&2
    exit 2
  fi
  if [ ! -r "$plan" ]; then
    echo "$0: cannot read the plan $plan" >&2
    exit 2
  fi
  local program=${TARVESK:-$(command -v tarvesk || echo "$(cd "$(dirname "$0")/.." && pwd)/build/host/tarvesk")}
  if [ ! -x "$program" ]; then
    echo "$0: cannot run the tarvesk program $program (set TARVESK)" >&2
    exit 2
  fi
  mkdir -p logs results
  exec sbatch ${array:+"$array"} \
    --export="ALL,TARVESK=$program,TARVESK_PLAN=$(realpath "$plan"),TARVESK_SHARDS=$shards${TARVESK_CLAIMS:+,TARVESK_CLAIMS=$(realpath -m "$TARVESK_CLAIMS")}" \
    "${sbatch_options[@]}" "$0" "${run_options[@]}"
}

# The shard is the task's array index, of the count given at submission. An
# array submitted by hand without TARVESK_SHARDS counts as a whole one
# only when it is every index from 0 or 1 up (--array=1-N or 0-N); any
# other array (--array=3, 2-4, 1,3) leaves the count unknown, and nothing
# runs.
run_shard() {
  local count
  if [ -n "${TARVESK_SHARDS:-}" ]; then
    count=$TARVESK_SHARDS
    SHARD=$SLURM_ARRAY_TASK_ID
  elif [ "${SLURM_ARRAY_TASK_MIN:-1}" -gt 1 ] || { [ -n "${SLURM_ARRAY_TASK_MAX:-}" ] &&
       [ $((SLURM_ARRAY_TASK_MAX - ${SLURM_ARRAY_TASK_MIN:-1} + 1)) -ne "${SLURM_ARRAY_TASK_COUNT:?}" ]; }; then
    SHARD=$SLURM_ARRAY_TASK_ID
    say "could not run: the array is not 1-N and TARVESK_SHARDS does not say how many shards the plan has;" \
        "submit through this script, or export TARVESK_SHARDS=N (exit 2)"
    return 2
  else
    count=${SLURM_ARRAY_TASK_COUNT:?}
    SHARD=$((SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-1} + 1))
  fi
  if ! [[ $count =~ ^[1-9][0-9]*$ ]] || ! [[ $SHARD =~ ^[0-9]+$ ]] || [ "$SHARD" -lt 1 ] || [ "$SHARD" -gt "$count" ]; then
    say "could not run: array index $SLURM_ARRAY_TASK_ID is no shard 1..$count of the plan (exit 2)"
    return 2
  fi
  mkdir -p results
  local out="results/shard-$SHARD.jsonl"
  say "running shard $SHARD/$count of ${TARVESK_PLAN:?} into $out on ${SLURM_CPUS_PER_TASK:-1} processors"
  local share=(--shard "$SHARD/$count")
  [ -n "${TARVESK_CLAIMS:-}" ] && share=(--claims "$TARVESK_CLAIMS")
  "${TARVESK:?}" sweep run "$TARVESK_PLAN" "${share[@]}" --out "$out" \
    --jobs "${SLURM_CPUS_PER_TASK:-1}" --quiet "$@"
  local status=$?
  case $status in
    0) say "done: every task of the shard has a result (exit 0)" ;;
    1) say "ran with failures: some tasks failed or plan lines were skipped; see the lines whose status is not" \
           "converged, stopped or call_limit in $out (exit 1)" ;;
    2) say "could not run: bad options, a refused plan or output, or a library that cannot be loaded;" \
           "no task ran (exit 2)" ;;
    *) say "tarvesk ended with status $status" ;;
  esac
  return $status
}

if [ -n "${SLURM_ARRAY_TASK_ID:-}" ]; then
  run_shard "$@"
else
  submit "$@"
fi
