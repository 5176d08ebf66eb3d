#!/usr/bin/env bash
# Builds the Debian package boxstation-core (and boxstation-core-dbgsym, its debugging symbols)
# with dpkg-buildpackage and debhelper, and leaves the .deb files in OUTDIR (default
# build/package). STATION_CAMERA_SDK=REAL demands the vendor's librealsense2, as on the board.
# Usage: scripts/build-package.sh [OUTDIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/build/package}")"

# The packaging lives in deploy/debian/ with the rest of the deployment, but dpkg-buildpackage
# wants debian/ at the top of the source tree: build from a copy, which also keeps the package's
# build files out of this tree.
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/boxstation" "$out"
tar -C "$root" --exclude=./.git --exclude=./build --exclude=./demo -cf - . |
  tar -C "$stage/boxstation" -xf -
cp -r "$stage/boxstation/deploy/debian" "$stage/boxstation/debian"

(cd "$stage/boxstation" && dpkg-buildpackage --build=binary --no-sign --jobs-try=auto)
mv "$stage"/*.deb "$out/"
ls "$out"/*.deb
