#!/usr/bin/env bash
# Builds the benches' 12 MP input: a 4000 x 3000 mosaic of the photos of
# Debian's python3-skimage at their own resolution (fixed seed), into
# $BENCH_DATA (default build/bench-data). The photos are fetched with
# apt-get download and unpacked with dpkg -x; their licences vary, so they are
# not kept in the repository. Prints the mosaic's path.
#   make_mosaic.sh [WxH]   another size of the same mosaic (8000x6000: 48 MP)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
DATA=${BENCH_DATA:-$BUILD_DIR/bench-data}
SIZE=${1:-4000x3000}
[[ "$SIZE" =~ ^[0-9]+x[0-9]+$ ]] || { echo "make_mosaic.sh: size must be WxH, got $SIZE" >&2; exit 2; }
OUT="$DATA/mosaic-$SIZE.png"
if [[ -s "$OUT" ]]; then
    echo "$OUT"
    exit 0
fi
mkdir -p "$DATA"
if ! ls "$DATA"/python3-skimage_*.deb >/dev/null 2>&1; then
    (cd "$DATA" && { apt-get download python3-skimage >&2 ||
        { apt-get update >&2 && apt-get download python3-skimage >&2; }; })
fi
rm -rf "$DATA/skimage"
dpkg -x "$DATA"/python3-skimage_*.deb "$DATA/skimage"
PHOTOS="$DATA/skimage/usr/lib/python3/dist-packages/skimage/data"
names=(astronaut.png coffee.png chelsea.png rocket.jpg motorcycle_left.png motorcycle_right.png
       hubble_deep_field.jpg retina.jpg camera.png moon.png coins.png gravel.png brick.png
       grass.png ihc.png cell.png clock_motion.png)
args=()
for n in "${names[@]}"; do
    [[ -f "$PHOTOS/$n" ]] && args+=("$PHOTOS/$n")
done
"$BUILD_DIR/bench/make_mosaic" "$OUT" --size "$SIZE" --seed 20261220 "${args[@]}" >&2
echo "$OUT"
