#!/usr/bin/env bash
# The main job: installs what is missing, builds, and denoises the bundled sample
# photo with velmora-cli (preset "Moderate", whole picture at full resolution,
# the photo's metadata kept). The result goes to out/ and replaces an earlier one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
mkdir -p out
./build/cli/velmora-cli denoise resources/samples/sample.jpg -o out/sample-d.png --quiet
echo "Denoised resources/samples/sample.jpg (preset Moderate) into out/sample-d.png"
