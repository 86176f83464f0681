#!/usr/bin/env bash
#SBATCH --job-name=bootsim-faults
# One shard of a fault campaign for each task of a Slurm array job, run in the folder sbatch was
# called from (or --chdir):
#
#   sbatch --array=1-N [--wait] scripts/cluster/faults-shard.sbatch [faults options] IMAGE.elf
#
# Task K of the N runs `bootsim faults --shard K/N --out shard-K.jsonl` with the options given;
# `bootsim faults report` puts the N files back together. BOOTSIM names the bootsim to run
# (default: the one on PATH); the array must be 1-N, every task of it once.
set -euo pipefail
: "${SLURM_ARRAY_TASK_ID:?run as a task of an array job: sbatch --array=1-N ...}"
: "${SLURM_ARRAY_TASK_COUNT:?run as a task of an array job: sbatch --array=1-N ...}"
exec "${BOOTSIM:-bootsim}" faults --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" \
    --out "shard-$SLURM_ARRAY_TASK_ID.jsonl" "$@"
