#!/usr/bin/env bash
# A Slurm job array that denoises the photos listed in photos.txt (one path a
# line; make it with: find /shared/photos -type f -iname '*.jpg' > photos.txt).
# Each array task takes its own shard of the sorted list; a task that is
# resubmitted skips what is done. At the time limit Slurm sends SIGTERM: the
# photo being denoised is dropped cleanly, reported as "interrupted", and the
# task exits 1 so a resubmission (sbatch --array=ID) finishes it.
#   sbatch slurm-array.sbatch
#SBATCH --job-name=velmora
#SBATCH --array=0-31
#SBATCH --cpus-per-task=8
#SBATCH --mem=8G
#SBATCH --time=04:00:00
#SBATCH --output=velmora-%A_%a.log
set -euo pipefail
export OMP_NUM_THREADS=${SLURM_CPUS_PER_TASK:-1}
srun velmora-cli batch --inputs-from photos.txt --shard-from-env \
    --dest /shared/denoised --skip-existing \
    --report /shared/denoised/report.jsonl --quiet
