#!/usr/bin/env bash
# Installs what building and testing need, on a fresh Debian machine. Only missing packages are installed.
set -euo pipefail
# A package installed for two architectures (libssl-dev here and :i386 below) is named with its architecture.
native=$(dpkg --print-architecture)
need=(cmake ninja-build time g++ g++-multilib make googletest libgtest-dev libgmock-dev libbenchmark-dev "libssl-dev:$native"
      libboost-context-dev tshark clang-format python3 qemu-user clang lld libclang-rt-14-dev libtomlplusplus-dev libcli11-dev
      python3-clang-14 llvm)
# (llvm: llvm-symbolizer, which names the functions the fuzz corpora entered, scripts/fuzz-reach.sh, and the
# frames of the sanitizers' reports.)
missing=()
# The i386 build (cmake/i386.cmake) links the host, the peers and the emulated chip with 32-bit OpenSSL, from
# Debian's multiarch packages.
need_i386=(libssl-dev:i386)
for p in "${need[@]}" "${need_i386[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
