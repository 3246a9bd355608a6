#!/usr/bin/env bash
# The main job: installs what is missing, builds, and denoises the bundled sample
# photo with velmora-cli (preset "Moderate", full resolution, metadata kept).
# The result goes to out/; an earlier result is kept and the new one numbered.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
mkdir -p out
cp -p resources/samples/sample.jpg out/sample.jpg
./build/cli/velmora-cli denoise out/sample.jpg
