#!/usr/bin/env bash
# Remakes pipeline/AutoPresetTable.h, the "Auto" preset's calibration, then
# rebuilds and checks it on photos it was not fitted on. Run it again only when
# the engine, the pipeline or the noise estimate change what they compute.
# Takes a few minutes on four cores (OMP_NUM_THREADS limits them).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
bash scripts/build.sh
bash tests/fixtures/fetch_photos.sh "$BUILD_DIR/test-photos"
"$BUILD_DIR/bench/calibrate_auto" pipeline/AutoPresetTable.h "$BUILD_DIR/test-photos" resources/samples
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target calibrate_auto
"$BUILD_DIR/bench/calibrate_auto" pipeline/AutoPresetTable.h "$BUILD_DIR/test-photos" resources/samples --check-only
