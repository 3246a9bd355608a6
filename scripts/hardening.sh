#!/usr/bin/env bash
# CI's second step, after scripts/test.sh: the engine, platform, pipeline and CLI
# tests built with clang under ASan + UBSan, each fuzz target for FUZZ_SECONDS
# (default 60), and the processing tests under TSan with one OpenMP thread
# (libgomp is not instrumented, its own synchronisation would be reported).
# Ends with "hardening: passed" or "hardening: FAILED (<stages>)".
# JOBS limits the compile jobs (default: every processor).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1
JOBS=${JOBS:-$(nproc)}
failed=()
started=$(date +%s)
stage() { echo "== $1 ($(( $(date +%s) - started )) s)"; }

# ASan + UBSan, with the fuzz targets in the same tree (coverage instrumented).
ASAN_DIR=${ASAN_BUILD_DIR:-build-asan}
stage "ASan + UBSan build"
# -O1: quick to compile, fast enough to run (the engine keeps its own -O3).
if CC=clang CXX=clang++ cmake -S . -B "$ASAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS=-O1 -DVELMORA_WERROR=ON \
     -DVELMORA_SANITIZE=address,undefined -DVELMORA_FUZZ=ON >/dev/null &&
   cmake --build "$ASAN_DIR" -j "$JOBS" --target engine_tests platform_tests pipeline_tests \
     cli_tests velmora-cli fuzz_decode fuzz_engine_png fuzz_jpeg_bands; then
  stage "ASan + UBSan tests"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # Three engine tests repeat whole runs only to compare their outputs (planner
  # figures, thread counts, kernel variants); the other tests reach the same code
  # once, so under the sanitizers, which slow the engine down tenfold, they stay out.
  repeats='TileGrid.OutputIsTheSameForEveryPlannerFigure:Bm3d.SameOutputForAnyThreadCount'
  repeats+=':Bm3d.BaselineCodeMatchesTheVectorKernels'
  for t in engine/engine_tests platform/platform_tests pipeline/pipeline_tests cli/cli_tests; do
    filter='*'
    [ "$t" = engine/engine_tests ] && filter="-$repeats"
    QT_QPA_PLATFORM=offscreen "$ASAN_DIR/tests/$t" --gtest_brief=1 --gtest_filter="$filter" ||
      failed+=("asan:${t##*/}")
  done
  unset ASAN_OPTIONS UBSAN_OPTIONS
  stage "fuzzing"
  FUZZ_BUILD_DIR="$ASAN_DIR" FUZZ_JOBS="$JOBS" bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}" || failed+=(fuzz)
else
  failed+=(asan-build)
fi

TSAN_DIR=${TSAN_BUILD_DIR:-build-tsan}
stage "TSan build"
if cmake -S . -B "$TSAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS=-O1 -DVELMORA_WERROR=ON \
     -DVELMORA_SANITIZE=thread >/dev/null &&
   cmake --build "$TSAN_DIR" -j "$JOBS" --target pipeline_tests; then
  stage "TSan processing tests"
  OMP_NUM_THREADS=1 OPENCV_FOR_THREADS_NUM=1 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    "$TSAN_DIR/tests/pipeline/pipeline_tests" --gtest_brief=1 \
    --gtest_filter='ProcessingThreads*:CallbackFixture*:FullImageRun*' || failed+=(tsan)
else
  failed+=(tsan-build)
fi

stage "done"
if [ ${#failed[@]} -eq 0 ]; then echo "hardening: passed"; exit 0; fi
echo "hardening: FAILED (${failed[*]})"
exit 1
