#!/usr/bin/env bash
# Installs what is missing, configures and builds everything into build/.
# Extra arguments go to CMake's configure step (e.g. -DVELMORA_SANITIZE=address,undefined).
# JOBS limits the parallel compile jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} "$@" >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}"
