#!/usr/bin/env bash
# Builds, then runs every benchmark; each prints ratio lines against its peer.
# Arguments go to every benchmark (e.g. --quick for the small inputs only).
# Add a benchmark with one more `run` line. Pin a comparison to fixed cores
# with taskset (taskset -c 0-5 bash scripts/bench.sh): every line prints the
# threads it used and the affinity mask it ran under.
# VELMORA_BENCHES="bench_engine bench_batch" runs only the named benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}

wanted() {
    [[ -z "${VELMORA_BENCHES:-}" || " $VELMORA_BENCHES " == *" $1 "* ]]
}

run() {
    wanted "$1" || return 0
    local bin="$BUILD_DIR/bench/$1"
    shift
    echo "== $(basename "$bin")"
    "$bin" "$@"
}

# The large input: a mosaic of photos at their own resolution, built here
# (its photos are not kept in the repository).
if [[ -z "${VELMORA_BENCH_PHOTO:-}" ]]; then
    VELMORA_BENCH_PHOTO=$(bash bench/make_mosaic.sh)
    export VELMORA_BENCH_PHOTO
fi
echo "== input $VELMORA_BENCH_PHOTO"
# The same mosaic at 48 MP, for bench_engine's linear-cost line.
if [[ -z "${VELMORA_BENCH_PHOTO_48:-}" ]]; then
    VELMORA_BENCH_PHOTO_48=$(bash bench/make_mosaic.sh 8000x6000)
    export VELMORA_BENCH_PHOTO_48
fi
echo "== input $VELMORA_BENCH_PHOTO_48"

run bench_engine "$@"
run bench_preview "$@"
run bench_slider "$@"
run bench_cli "$@"
run bench_estimate "$@"
if wanted bench_batch; then
    echo "== bench_batch"
    bash bench/bench_batch.sh "$BUILD_DIR/cli/velmora-cli" "$@"
fi
