#!/usr/bin/env bash
# Installs what building and testing need, on a fresh Debian machine. Only missing packages are installed.
set -euo pipefail
need=(cmake ninja-build time g++ g++-multilib make googletest libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
      libboost-context-dev tshark clang-format python3 qemu-user clang libclang-rt-14-dev libtomlplusplus-dev libcli11-dev)
missing=()
for p in "${need[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
