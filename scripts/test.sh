#!/usr/bin/env bash
# Builds everything and runs every test: a normal build, an ASan+UBSan build and the 32-bit (i386)
# build of the shared core. Benchmarks are built, not run. Prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
bash scripts/bootstrap.sh
jobs=$(nproc)

echo "== format check"
files=$(git ls-files '*.cpp' '*.h' | grep -v '^build')
clang-format --dry-run --Werror $files

run_config() {
  local dir=$1; shift
  echo "== configure $dir $*"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  echo "== build $dir"
  ninja -C "$dir" -j "$jobs" >/dev/null
  echo "== test $dir"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error
}

run_config build -DCMAKE_BUILD_TYPE=Release
run_config build-asan -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON -DKX_BENCH=OFF
run_config build-i386 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake

echo "== the shared core names no NDIS 6-only or framework service"
bash scripts/check_core_symbols.sh build build-i386

echo "== fuzz targets (a few seconds each)"
bash scripts/fuzz.sh 10

echo "== default scenario"
./build/tools/wlansim >/dev/null

echo "all configurations passed in $(( $(date +%s) - start )) s"
