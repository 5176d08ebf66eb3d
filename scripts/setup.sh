#!/usr/bin/env bash
# Installs everything the station needs to build, run and test, from Debian packages.
# Safe to run again: it installs only what is missing. Needs root (or sudo).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  # scripts/test.sh compiles through it: a run after a small change recompiles only what changed
  ccache
  # the lint stage (scripts/lint.sh); clang-tidy brings run-clang-tidy-14
  clang-format clang-tidy
  # The fuzz build: clang, its fuzzer and sanitizer runtimes, llvm-symbolizer for the reports.
  clang libclang-rt-14-dev llvm
  libopencv-dev
  nlohmann-json3-dev
  libtoml11-dev libutfcpp-dev
  libcli11-dev
  # the results log: SQLite (through its C++ wrapper) and Ed25519 signatures and SHA-256
  libsqlite3-dev libsqlitecpp-dev libsodium-dev sqlite3
  # station-forward: MQTT through Debian's libmosquitto; its tests and fleet-bench run a real broker
  # (mosquitto, mosquitto_passwd), subscribe (mosquitto-clients) and make TLS certificates (openssl)
  libmosquitto-dev mosquitto mosquitto-clients openssl
  # station-web's HTTP server; its page tests drive a headless Chromium through chromedriver
  libmicrohttpd-dev pkg-config chromium chromium-driver
  libgtest-dev libgmock-dev
  util-linux procps
  # the Debian package and its checks; systemd-analyze for the unit
  debhelper lintian systemd
)

# `setup.sh --list` prints the packages; arguments are more packages to install.
if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
