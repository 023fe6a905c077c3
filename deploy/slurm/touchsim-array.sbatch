#!/usr/bin/env bash
# One shard of a touchsim campaign for each task of a Slurm job array: task K
# of an array of N runs `touchsim COMMAND ARGS... --shard K/N --out PREFIX`,
# which writes PREFIX.shard-K-of-N.json (or finds it there for this plan and
# build already, and runs nothing: a requeued or resubmitted array goes on
# where it stopped). COMMAND is `sweep` (or another campaign command of
# touchsim that takes --shard and --out); ARGS are its arguments without
# --shard, --out and -j. The runs of a shard use the task's processors (-j).
#
#   sbatch --array=1-N [--cpus-per-task=C] deploy/slurm/touchsim-array.sbatch PREFIX COMMAND ARGS...
#
# Paths are taken from the folder sbatch was called in; TOUCHSIM names the
# simulator (default build/bin/touchsim there). deploy/slurm/submit.sh
# submits the array and the merge after it.
#SBATCH --job-name=touchsim-shard
#SBATCH --cpus-per-task=1
set -euo pipefail
if (($# < 2)); then
  echo "touchsim-array: usage: sbatch --array=1-N touchsim-array.sbatch PREFIX COMMAND ARGS..." >&2
  exit 2
fi
prefix=$1
shift
: "${SLURM_ARRAY_TASK_ID:?touchsim-array: not a task of a job array (sbatch --array=1-N)}"
count=${SLURM_ARRAY_TASK_COUNT:?touchsim-array: Slurm gives no SLURM_ARRAY_TASK_COUNT}
if [[ ${SLURM_ARRAY_TASK_MIN:-1} != 1 || ${SLURM_ARRAY_TASK_MAX:-$count} != "$count" ]]; then
  echo "touchsim-array: the array's tasks must be 1 to N (--array=1-$count), not" \
    "${SLURM_ARRAY_TASK_MIN:-?}-${SLURM_ARRAY_TASK_MAX:-?}" >&2
  exit 2
fi
cd "${SLURM_SUBMIT_DIR:-.}"
touchsim=${TOUCHSIM:-build/bin/touchsim}
exec "$touchsim" "$@" --shard "$SLURM_ARRAY_TASK_ID/$count" -j "${SLURM_CPUS_PER_TASK:-1}" --out "$prefix"
