#!/usr/bin/env bash
# Submits a touchsim campaign to Slurm: a job array of N shards and, after
# it, the job that merges them; prints the two job ids. With --wait it waits
# for the merge and exits as it did.
#
#   deploy/slurm/submit.sh [--shards N] [--cpus C] [--logs DIR] [--wait] [-- SBATCH_OPTION...] \
#       PREFIX COMMAND ARGS...
#
#   deploy/slurm/submit.sh --shards 8 --cpus 4 results/settling sweep sim/scenarios/settling.scn \
#       --vary Samples=1,2,4,8 --vary DummySamples=0..3 --seeds 1..100 --require 'rejection<=10%'
#
# --shards N   the array's tasks (default 4); --cpus C processors per task (default 1)
# --logs DIR   where the jobs' output goes (default slurm-logs); --wait  wait for the merge
# Options for sbatch itself (a partition, an account, a time limit), each in its
# --name=value form, go
# between -- and PREFIX. Run it from the folder the paths are relative to;
# TOUCHSIM, when set, names the simulator for the jobs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
shards=4 cpus=1 logs=slurm-logs wait=0
sbatch_options=()
while (($#)); do
  case $1 in
    --shards) shards=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --logs) logs=$2; shift 2 ;;
    --wait) wait=1; shift ;;
    --) shift
        while (($#)) && [[ $1 == -* ]]; do sbatch_options+=("$1"); shift; done ;;
    -*) echo "submit: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if (($# < 2)); then
  echo "submit: usage: submit.sh [--shards N] [--cpus C] [--logs DIR] [--wait] [-- SBATCH_OPTION...] PREFIX COMMAND ARGS..." >&2
  exit 2
fi
[[ $shards =~ ^[1-9][0-9]*$ && $cpus =~ ^[1-9][0-9]*$ ]] ||
  { echo "submit: --shards and --cpus are whole numbers from 1" >&2; exit 2; }
prefix=$1 command=$2
mkdir -p "$logs"
array=$(sbatch --parsable "${sbatch_options[@]}" --array="1-$shards" --cpus-per-task="$cpus" \
  --output="$logs/%x-%A_%a.out" "$here/touchsim-array.sbatch" "$@")
array=${array%%;*}
merge_wait=()
((wait)) && merge_wait=(--wait)
echo "submit: shards: job $array (tasks 1-$shards)"
merge=$(sbatch --parsable "${sbatch_options[@]}" "${merge_wait[@]}" --dependency="afterok:$array" \
  --kill-on-invalid-dep=yes --output="$logs/%x-%j.out" "$here/touchsim-merge.sbatch" "$prefix" "$command" \
  "$shards") || { status=$?; echo "submit: the merge job ended with $status (logs in $logs)" >&2; exit "$status"; }
outputs="$prefix.txt, .csv, .json, .reg, .svg"
[[ $command == soak ]] && outputs="$prefix.txt, .json (and the shrunk failures in $prefix/)"
echo "submit: merge: job ${merge%%;*}; the outputs: $outputs"
