#!/usr/bin/env bash
# Builds the driver and runs the simulator front end, build/tools/wlansim, passing every argument on to it
# (the default scenario without arguments; `bash scripts/run.sh --scenario host/scenarios/checks/roam.toml`).
# The build's progress goes to stderr, the run's report to stdout.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
echo "run.sh: configuring build/ (RelWithDebInfo) and building wlansim, pennoc and ostrel (--driver ostrel)" >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
ninja -C build wlansim pennoc ostrel >&2
echo "run.sh: running build/tools/wlansim $*" >&2
exec ./build/tools/wlansim "$@"
