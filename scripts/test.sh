#!/usr/bin/env bash
# Installs, builds and runs the whole test suite; ends with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh "$@" || { echo "0 passed, 1 failed (build)"; exit 1; }
BUILD_DIR=${BUILD_DIR:-build}
export QT_QPA_PLATFORM=offscreen
log=$(mktemp)
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${JOBS:-$(nproc)}" 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
failed=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n 1)
rm -f "$log"
total=${total:-0}; failed=${failed:-0}
[ "$rc" -ne 0 ] && [ "$failed" -eq 0 ] && failed=1
echo "$((total - failed)) passed, $failed failed"
exit "$rc"
