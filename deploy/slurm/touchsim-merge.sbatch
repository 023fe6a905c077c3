#!/usr/bin/env bash
# The merge of a touchsim campaign's shards, once every task of its array
# ended well (submit it with --dependency=afterok:ARRAY_JOB): writes from
# PREFIX.shard-1-of-N.json ... PREFIX.shard-N-of-N.json the outputs one
# unsharded run writes, byte for byte.
#
#   sbatch --dependency=afterok:JOB deploy/slurm/touchsim-merge.sbatch PREFIX COMMAND N
#SBATCH --job-name=touchsim-merge
#SBATCH --cpus-per-task=1
set -euo pipefail
if (($# != 3)); then
  echo "touchsim-merge: usage: sbatch touchsim-merge.sbatch PREFIX COMMAND N" >&2
  exit 2
fi
prefix=$1 command=$2 count=$3
cd "${SLURM_SUBMIT_DIR:-.}"
touchsim=${TOUCHSIM:-build/bin/touchsim}
parts=()
for ((k = 1; k <= count; k++)); do parts+=("$prefix.shard-$k-of-$count.json"); done
exec "$touchsim" "$command" merge "${parts[@]}" --out "$prefix"
