# The build step of the fuzz scripts (fuzz.sh, fuzz-long.sh), sourced from the repository root: builds every
# libFuzzer target with clang, coverage and ASan+UBSan everywhere (but the sources fuzz/coverage_ignore.txt
# names: the simulated platform and the cryptographic primitives, which get no coverage), optimised at -O1
# as sanitizer builds for fuzzing usually are (the simulated kernel's timer queue, walked at every
# microsecond stall of a polling driver, costs several times more unoptimised), into build-fuzz/.
# Sets $dir (the build directory) and $targets (the target names).
fuzz_build() {
  dir=build-fuzz
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_FUZZ=ON -DKX_SANITIZE=ON \
    -DKX_BENCH=OFF -DCMAKE_CXX_FLAGS="-O1 -fsanitize=fuzzer-no-link -fsanitize-coverage-ignorelist=$PWD/fuzz/coverage_ignore.txt" >/dev/null
  targets=$(find fuzz -name '*_fuzz.cpp' -exec basename {} .cpp \; | sort)
  mkdir -p "$dir"
  if ! ninja -C "$dir" $targets > "$dir/build.log" 2>&1; then
    grep -E -B2 -A20 'FAILED|error' "$dir/build.log" | head -150
    echo "fuzz build failed (whole output: $dir/build.log)"
    return 1
  fi
}
