#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) into build-fuzz/ and runs
# each for SECONDS (default 60), all at once; the committed seeds in
# fuzz/corpus/<target>/ start each run, new inputs go to a scratch copy.
# Exits non-zero when a target finds a crash, a leak, a timeout or runs out of
# memory; the input is left in build-fuzz/findings/.
# FUZZ_JOBS limits the compile jobs (default: JOBS, else every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-60}
bash scripts/install-deps.sh
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS=-O1 \
  -DVELMORA_SANITIZE=address,undefined -DVELMORA_FUZZ=ON >/dev/null
cmake --build "$BUILD_DIR" -j "${FUZZ_JOBS:-${JOBS:-$(nproc)}}" --target fuzz_decode fuzz_engine_png fuzz_jpeg_bands

findings="$BUILD_DIR/findings"
mkdir -p "$findings"
pids=()
targets=(decode engine_png jpeg_bands)
for t in "${targets[@]}"; do
  work="$BUILD_DIR/corpus-$t"
  mkdir -p "$work"
  cp -n fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  # OpenCV's and the engine's thread pools stay at one thread: the fuzzer measures
  # one input at a time.
  OMP_NUM_THREADS=1 OPENCV_FOR_THREADS_NUM=1 \
  ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$BUILD_DIR/fuzz/fuzz_$t" -max_total_time="$SECONDS_PER_TARGET" -timeout=30 \
    -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$findings/$t-" \
    "$work" >"$BUILD_DIR/fuzz-$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz $t: ${SECONDS_PER_TARGET} s, no finding ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$BUILD_DIR/fuzz-$t.log" | grep -o '[0-9]*$') inputs)"
  else
    echo "fuzz $t: FINDING, see $BUILD_DIR/fuzz-$t.log and $findings/"
    tail -n 40 "$BUILD_DIR/fuzz-$t.log"
    status=1
  fi
done
exit "$status"
