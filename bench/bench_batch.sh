#!/usr/bin/env bash
# bench_batch: 100 small photos through one `velmora-cli batch` process against
# 100 separate `velmora-cli denoise` processes (the peer), in the same run.
# The batch makes its FFTW plans and its thread team once. One line:
#   batch/separate time ratio: R (batch A s, separate B s, files 100, threads N, mask M)
#   bench_batch.sh VELMORA_CLI [--quick]   (--quick: 20 files)
set -euo pipefail
cli=$1; shift
files=100
[[ "${1:-}" == "--quick" ]] && files=20
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/batch" "$work/separate"
# 128 x 128 crops of the noisy sample, each from another place.
for ((i = 0; i < files; i++)); do
    x=$(( (i * 37) % 384 )) y=$(( (i * 91) % 384 ))
    convert "$here/resources/samples/sample.png" -crop "128x128+$x+$y" +repage "$work/in/p$i.png"
done
now() { date +%s.%N; }
t0=$(now)
"$cli" batch "$work"/in/*.png --dest "$work/batch" --quiet
t1=$(now)
for f in "$work"/in/*.png; do
    "$cli" denoise "$f" -o "$work/separate/$(basename "$f")" --quiet
done
t2=$(now)
threads=${OMP_NUM_THREADS:-$(nproc)}
mask=$(taskset -p $$ 2>/dev/null | sed 's/.*: //')
awk -v a="$t0" -v b="$t1" -v c="$t2" -v n="$files" -v th="$threads" -v m="$mask" 'BEGIN {
    batch = b - a; separate = c - b
    printf "batch/separate time ratio: %.3f (batch %.2f s, separate %.2f s, files %d, threads %s, mask %s)\n",
           batch / separate, batch, separate, n, th, m }'
