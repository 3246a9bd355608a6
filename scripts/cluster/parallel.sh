#!/usr/bin/env bash
# Denoises every photo under PHOTOS into DEST on this machine with GNU parallel:
# one photo a job, JOBS jobs at once, the cores shared out so none is
# oversubscribed. Run it again after an interruption: finished photos are
# skipped. Each job appends its line to DEST/report.jsonl.
#   bash parallel.sh PHOTOS DEST [JOBS]
set -euo pipefail
photos=$1 dest=$(realpath -m "$2") jobs=${3:-4}
cli=${VELMORA_CLI:-velmora-cli}
threads=$(( $(nproc) / jobs )); (( threads > 0 )) || threads=1
mkdir -p "$dest"
cd "$photos"
# {//} keeps each photo's folder, so photo.jpg in two folders gives two outputs.
# -q passes each word as it stands: parallel would otherwise run the line
# through a shell, which splits a DEST with spaces.
find . -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' -o -iname '*.tif' \
        -o -iname '*.tiff' -o -iname '*.nef' -o -iname '*.arw' -o -iname '*.rw2' \) -print0 |
    parallel -0 -q --jobs "$jobs" --halt never \
        env OMP_NUM_THREADS="$threads" "$cli" batch {} --dest "$dest"/{//} --skip-existing \
        --report "$dest"/report.jsonl --quiet
