#!/usr/bin/env bash
# Prepares this x86 machine to build the station for the board's CPU (AArch64) and to run what it
# builds: Debian's cross compiler and qemu-user, a binfmt_misc entry so that the kernel starts
# AArch64 programs under qemu, and an arm64 Debian 12 root with the libraries of scripts/setup.sh,
# laid out in build/arm64-sysroot. Nothing arm64 is installed into the machine itself, so its own
# -dev packages stay as they are. Safe to run again. Needs root (or sudo).
# Usage: scripts/setup-arm64.sh [sysroot folder]
set -euo pipefail
cd "$(dirname "$0")/.."
sysroot=$(realpath -m "${1:-build/arm64-sysroot}")

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi

bash scripts/setup.sh g++-aarch64-linux-gnu qemu-user-static mmdebstrap

# The kernel hands AArch64 programs to qemu through binfmt_misc. Installing qemu-user-static
# registers it where systemd runs; in a container without it, the file system is mounted and the
# entry that the package ships is registered here.
binfmt=/proc/sys/fs/binfmt_misc
entry=$(cat /usr/lib/binfmt.d/qemu-aarch64.conf)
if ! grep -qx enabled "$binfmt/qemu-aarch64" 2>/dev/null; then
  if [ ! -e "$binfmt/register" ]; then
    "${as_root[@]}" mount -t binfmt_misc binfmt_misc "$binfmt" ||
      { echo "setup-arm64: cannot mount binfmt_misc at $binfmt" >&2; exit 1; }
  fi
  if [ -e "$binfmt/qemu-aarch64" ]; then
    echo 1 | "${as_root[@]}" tee "$binfmt/qemu-aarch64" >/dev/null
  else
    printf '%s' "$entry" | "${as_root[@]}" tee "$binfmt/register" >/dev/null
  fi
  grep -qx enabled "$binfmt/qemu-aarch64" ||
    { echo "setup-arm64: the kernel did not take the qemu-aarch64 binfmt_misc entry" >&2; exit 1; }
  echo "setup-arm64: registered qemu-aarch64 with binfmt_misc"
fi

# The root holds the -dev packages of scripts/setup.sh for arm64 and what they depend on, only
# unpacked: a cross build needs their files, not their maintainer scripts. It is made again when
# that list changes.
# The fuzz build's clang runtime is for this machine only.
mapfile -t libraries < <(bash scripts/setup.sh --list | grep -E -- '-dev$' | grep -v '^libclang-rt' | sort)
stamp="Debian 12 arm64: ${libraries[*]}"
if [ "$(cat "$sysroot/.station-sysroot" 2>/dev/null)" != "$stamp" ]; then
  echo "setup-arm64: making the arm64 root in $sysroot"
  "${as_root[@]}" rm -rf "$sysroot" "$sysroot.new"
  mkdir -p "$(dirname "$sysroot")"
  include=$(IFS=,; echo "${libraries[*]}")
  "${as_root[@]}" mmdebstrap --quiet --variant=extract --architectures=arm64 \
    --include="$include" bookworm "$sysroot.new" \
    "deb http://deb.debian.org/debian bookworm main" \
    "deb http://deb.debian.org/debian bookworm-updates main" \
    "deb http://deb.debian.org/debian-security bookworm-security main"
  # Maintainer scripts would have made these alternatives; OpenCV links against both.
  (cd "$sysroot.new/usr/lib/aarch64-linux-gnu" &&
    ln -s blas/libblas.so.3 libblas.so.3 && ln -s lapack/liblapack.so.3 liblapack.so.3)
  # qemu looks up every absolute path in the root first: its device nodes and temporary folders
  # must not hide the machine's.
  "${as_root[@]}" rm -rf "$sysroot.new/dev" "$sysroot.new/tmp" "$sysroot.new/var/tmp" "$sysroot.new/run"
  echo "$stamp" >"$sysroot.new/.station-sysroot"
  mv "$sysroot.new" "$sysroot"
fi

# The arm64 loader answering through binfmt_misc shows that the whole chain works.
if ! QEMU_LD_PREFIX="$sysroot" "$sysroot/lib/ld-linux-aarch64.so.1" --version >/dev/null; then
  echo "setup-arm64: AArch64 programs do not run under qemu here" >&2
  exit 1
fi
echo "setup-arm64: cross compiler, qemu-user and the arm64 root in $sysroot are ready"
