#!/usr/bin/env bash
# Installs, builds (warnings are errors) and runs the whole test suite; ends with
# "N passed, N failed (...)", counting test cases: every GoogleTest case and every
# QtTest function per data row, and each script check as one
# (scripts/count_test_cases.py).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh -DVELMORA_WERROR=ON "$@" || { echo "0 passed, 1 failed (build)"; exit 1; }
BUILD_DIR=${BUILD_DIR:-build}
export QT_QPA_PLATFORM=offscreen
report=$(mktemp)
# The whole output of passing programs too: QtTest's totals close it.
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${JOBS:-$(nproc)}" \
  --test-output-size-passed 100000000 --test-output-size-failed 100000000 --output-junit "$report"
rc=$?
summary=$(python3 scripts/count_test_cases.py "$report") || summary="0 passed, 1 failed (no test report)"
rm -f "$report"
[ "$rc" -ne 0 ] && [[ "$summary" == *" 0 failed"* ]] && summary="${summary/ 0 failed/ 1 failed}"
echo "$summary"
[ "$rc" -eq 0 ] && [[ "$summary" != *" 0 failed"* ]] && rc=1
exit "$rc"
