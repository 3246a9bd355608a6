#!/usr/bin/env bash
# Builds, then runs every benchmark; each prints ratio lines against its peer.
# Arguments go to every benchmark (e.g. --quick for the small inputs only).
# Add a benchmark with one more `run` line.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}

run() {
    local bin="$BUILD_DIR/bench/$1"
    shift
    echo "== $(basename "$bin")"
    "$bin" "$@"
}

run bench_engine "$@"
run bench_preview "$@"
run bench_slider "$@"
run bench_estimate "$@"
