#!/usr/bin/env bash
# Builds the driver and runs the simulator front end (default scenario unless arguments are given).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build wlansim pennoc >/dev/null
exec ./build/tools/wlansim "$@"
