#!/usr/bin/env bash
# Installs the built Debian package into a fresh, minimal Debian 12 root and
# runs both programs there: the check that the package's dependencies are
# complete on a machine that has nothing of the build.
#
#   bash scripts/check-deb-fresh-root.sh [ROOT]
#
# Needs root, debootstrap and the Debian archive. ROOT (default
# /var/tmp/velmora-bookworm) is made with `debootstrap --variant=minbase` when it
# does not exist yet, and reused otherwise; delete it for a clean start. With an
# X display on a local socket (DISPLAY=:N), the application is also started
# there on the sample photo for a few seconds, with the tutorial off.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
root=${1:-/var/tmp/velmora-bookworm}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

deb=$(ls "$BUILD_DIR"/package/velmora_*.deb 2>/dev/null | head -n 1 || true)
if [ -z "$deb" ]; then
    (cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
    deb=$(ls "$BUILD_DIR"/package/velmora_*.deb | head -n 1)
fi
[ "$(id -u)" -eq 0 ] || { echo "run as root (chroot and debootstrap need it)" >&2; exit 1; }
command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap

if [ ! -x "$root/usr/bin/apt-get" ]; then
    echo "Making a minimal Debian 12 root in $root"
    debootstrap --variant=minbase bookworm "$root" "$mirror" >/dev/null
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
cp resources/samples/sample.jpg "$root/tmp/"

mounted=()
cleanup() { for m in "${mounted[@]}"; do umount "$m" || true; done; }
trap cleanup EXIT
mount -t proc proc "$root/proc" && mounted+=("$root/proc")

name=$(basename "$deb")
echo "Installing $name with apt-get"
chroot "$root" /bin/bash -c "export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq /tmp/$name >/dev/null"
chroot "$root" /bin/bash -ec 'cd /tmp
    velmora --version
    velmora --help >/dev/null
    velmora-cli --version
    rm -f sample-d.png
    velmora-cli denoise sample.jpg --quiet
    test -s sample-d.png && echo "velmora-cli denoised sample.jpg into sample-d.png"'

display=${DISPLAY:-}
socket=/tmp/.X11-unix/X${display#:}
if [ -n "$display" ] && [ -S "$socket" ]; then
    mkdir -p "$root/tmp/.X11-unix"
    mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" && mounted=("$root/tmp/.X11-unix" "${mounted[@]}")
    # Still running after 8 s means it started and showed its window.
    rc=0
    chroot "$root" /bin/bash -c "cd /tmp && DISPLAY=$display timeout 8 velmora --no-tutorial sample.jpg >/dev/null 2>&1" || rc=$?
    [ "$rc" -eq 124 ] || { echo "velmora ended with status $rc within 8 s" >&2; exit 1; }
    echo "velmora ran on $display for 8 s with sample.jpg"
fi
echo "OK: $name works in a fresh Debian 12 root"
