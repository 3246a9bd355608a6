#!/usr/bin/env bash
# The main job: installs what is missing, builds, and denoises the bundled sample
# photo with the engine's command-line tool. The result goes to out/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
mkdir -p out
./build/cli/velmora-cli bm3d resources/samples/sample.png --sigma 15 --wiener \
    -o out/sample-denoised.png --basic-out out/sample-basic.png \
    --reference resources/samples/sample-clean.png
echo "Denoised sample written to out/sample-denoised.png (basic estimate: out/sample-basic.png)"
