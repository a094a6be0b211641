#!/usr/bin/env bash
# Builds the driver and runs the simulator front end, build/tools/wlansim, passing every argument on to it
# (the default scenario without arguments; `bash scripts/run.sh --scenario host/scenarios/checks/roam.toml`).
# The build's progress goes to stderr, the run's report to stdout. The build's parallelism comes from the
# environment as cmake --build takes it (CMAKE_BUILD_PARALLEL_LEVEL=2 bash scripts/run.sh); unset, ninja's default
# (the machine's cores, and two more).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=()
if [ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]; then
  [[ "$CMAKE_BUILD_PARALLEL_LEVEL" =~ ^[1-9][0-9]*$ ]] ||
    { echo "run.sh: CMAKE_BUILD_PARALLEL_LEVEL='$CMAKE_BUILD_PARALLEL_LEVEL' is no positive whole number" >&2; exit 2; }
  jobs=(-j "$CMAKE_BUILD_PARALLEL_LEVEL")
fi
bash scripts/bootstrap.sh
echo "run.sh: configuring build/ (RelWithDebInfo) and building wlansim, pennoc and ostrel (--driver ostrel)" >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
echo "run.sh: building with ${jobs[*]:-ninja's default parallelism}" >&2
ninja -C build "${jobs[@]}" wlansim pennoc ostrel >&2
echo "run.sh: running build/tools/wlansim $*" >&2
exec ./build/tools/wlansim "$@"
