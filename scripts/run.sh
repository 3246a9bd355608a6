#!/usr/bin/env bash
# The main job: installs what is missing, builds, then
# - with a display: starts the application with the bundled sample photo open;
# - without one (or with VELMORA_HEADLESS=1): denoises the sample with velmora-cli
#   (preset "Moderate", whole picture at full resolution, the photo's metadata
#   kept) into out/sample-d.png, replacing an earlier one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
sample=resources/samples/sample.jpg
if [ -z "${VELMORA_HEADLESS:-}" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
    echo "Starting Velmora with $sample"
    exec ./build/app/velmora "$sample"
fi
mkdir -p out
./build/cli/velmora-cli denoise "$sample" -o out/sample-d.png --quiet
echo "Denoised $sample (preset Moderate) into out/sample-d.png"
