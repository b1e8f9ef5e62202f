#!/usr/bin/env bash
# Installs the Debian packages that building, the demo and the tests need,
# running apt-get update once and only when something is missing.
set -euo pipefail
PACKAGES=(build-essential cmake pkg-config libgtest-dev libbenchmark-dev libncurses-dev
          zlib1g-dev zip unzip lrzsz zssh python3 python3-pyte tmux multimail
          inetutils-telnetd inetutils-telnet clang libclang-rt-14-dev clang-format clang-tidy lintian)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y "${missing[@]}"
