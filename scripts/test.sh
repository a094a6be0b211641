#!/usr/bin/env bash
# Builds everything and runs every test: a normal build (GCC), a clang build under ASan+UBSan of every program
# and of the fuzz targets (scripts/fuzz-build.sh; clang's warnings are errors there as everywhere), the 32-bit
# (i386) build of the shared core and of ostrel end to end (host, peers, emulated chip; OpenSSL from
# libssl-dev:i386), the fuzz targets for a few seconds each (then the listed parsers no fuzz input entered:
# scripts/fuzz-reach.sh) and the default scenario. Benchmarks are built and each run once, briefly
# (scripts/bench_once.sh), so a broken one fails; their figures come from scripts/bench.sh.
# Each configuration is built once with all the machine's cores; a configuration's tests run while the next one
# builds. Prints each stage's wall and CPU time (scripts/ci-time.sh) and how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
export KX_CI_TIMES=${KX_CI_TIMES:-$PWD/build-logs/ci-times.tsv}
mkdir -p build-logs
rm -f "$KX_CI_TIMES"
t() { bash scripts/ci-time.sh "$@"; }
t bootstrap bash scripts/bootstrap.sh
jobs=$(nproc)

t format bash -c 'clang-format --dry-run --Werror $(git ls-files "*.cpp" "*.h" | grep -v "^build")'

# build_config <dir> <cmake args...>: configures and builds; the build's output is shown when it fails.
build_config() {
  local dir=$1; shift
  local log=build-logs/$dir.build.log
  if ! { cmake -S . -B "$dir" -G Ninja "$@" && ninja -C "$dir" -j "$jobs"; } > "$log" 2>&1; then
    grep -E -B2 -A20 'FAILED|error|Error' "$log" | head -150
    echo "build of $dir failed (whole output: $log)"
    return 1
  fi
}
# test_config <dir>: runs the configuration's tests; the failures' output is shown when one fails.
test_config() {
  local dir=$1
  local log=build-logs/$dir.test.log
  if ! ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error > "$log" 2>&1; then
    cat "$log" | grep -v -E '^ *(Start|[0-9]+/[0-9]+ Test .* Passed)' | tail -400
    echo "tests of $dir failed (whole output: $log)"
    return 1
  fi
  tail -3 "$log"
}
export -f build_config test_config
export jobs
# tf <stage> <function> <args...>: a stage that is one of the functions above.
tf() { local stage=$1; shift; t "$stage" bash -c '"$@"' _ "$@"; }
# wait_tests <pid> <dir>: the tests started in the background have passed.
wait_tests() {
  wait "$1" || { echo "tests of $2 failed"; exit 1; }
}

tf "build Release" build_config build -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
tf "test Release" test_config build & release_tests=$!
# The 32-bit build is optimised as the normal one is, without debug information (nothing here reads it). It
# comes before the sanitizer build, so that the last wlansim built is one this machine runs without an emulator.
tf "build i386" build_config build-i386 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake
wait_tests $release_tests build
tf "test i386" test_config build-i386 & i386_tests=$!
. scripts/fuzz-build.sh
tf "build ASan+UBSan" build_config build-asan "${sanitize_args[@]}"
wait_tests $i386_tests build-i386
tf "test ASan+UBSan" test_config build-asan & asan_tests=$!
t "core symbols" bash scripts/check_core_symbols.sh build build-i386
# Every backticked name of the piece files occurs in the code or is explained in scripts/unused_names.known
# (seconds; the piece files lie beside the repository, in KX_PIECES_DIR or ../shared/spec, not in a clone).
t "unused names" bash -c 'pieces=${KX_PIECES_DIR:-../shared/spec}; if [ -d "$pieces" ]; then
  bash scripts/unused_names.sh "$pieces" --unexplained; else echo "no piece files at $pieces: skipped"; fi'
# Every field of the driver's records that its code reads is written somewhere, and every field it writes is
# read, or scripts/field_audit.known explains it (clang's AST of each driver unit of the Release build, on all
# cores; about a minute on two). scripts/test_field_audit.py proves the audit on a small tree of its own.
t "field audit" bash -c 'out=$(python3 scripts/test_field_audit.py) || { echo "$out"; exit 1; }; echo "$out" | tail -1
  python3 scripts/field_audit.py --build build --jobs "$jobs" --unexplained'
wait_tests $asan_tests build-asan
# The targets were built with the sanitizer build (its fuzz_build configures it again and finds nothing to do:
# after its tests, which read its test lists).
t "fuzz targets" bash scripts/fuzz.sh 10
# Every parser of fuzz/reach.txt was entered by some input of the corpora the fuzz stage grew (and the seeds);
# and a function no input enters is reported as such (the check's other side, on the same replay).
t "fuzz reach" bash -c 'bash scripts/fuzz-reach.sh && list=$(mktemp) && echo NoFuzzInputEntersThis > "$list" &&
  out=$(bash scripts/fuzz-reach.sh --reuse "$list") ; status=$?; rm -f "$list";
  [ $status -ne 0 ] && echo "$out" | grep -qx "  NoFuzzInputEntersThis" || { echo "the reach check missed a function"; exit 1; }'

t "default scenario" bash -c './build/tools/wlansim >/dev/null && ./build/tools/wlansim --driver ostrel >/dev/null &&
  for d in pennoc ostrel; do for f in open wpa2; do ./build/tools/wlansim --driver $d --scenario host/scenarios/$f.toml >/dev/null || exit 1; done; done &&
  for f in two_adapters ibss dls wps tdls p2p; do ./build/tools/wlansim --scenario host/scenarios/$f.toml >/dev/null || exit 1; done &&
  for d in pennoc ostrel; do ./build/tools/wlansim --driver $d --scenario host/scenarios/wpa2.toml |
    grep -q "traffic air -> OS: 40 frames (10000 bytes) sent, 40 received (10000 bytes, 40 intact), 0 lost" || exit 1; done &&
  bash scripts/scenarios.sh'
t "benchmarks once" bash scripts/bench_once.sh build
# Scenarios nobody wrote: 8 random files per driver, each run checked for what holds whatever its outcome
# (the first capture through the air checker, which takes about 3 s a capture: some 6 s on 2 cores). The long
# passes (hundreds of seeds, the ASan build) are run by hand: docs/scenarios.md.
t "random scenarios" bash -c 'for d in pennoc ostrel; do
  out=$(python3 scripts/random_scenarios.py --seed 1 --count 8 --driver $d --build build --jobs 2 --air-every 8) ||
    { echo "$out"; exit 1; }; echo "$out" | tail -1; done'

bash scripts/ci-time.sh --report
echo "all configurations passed in $(( $(date +%s) - start )) s"
