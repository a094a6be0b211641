# The sanitizer build, sourced from the repository root by the test script and the fuzz scripts (fuzz.sh,
# fuzz-long.sh): clang, ASan+UBSan and the fuzzer's coverage everywhere (but the sources
# fuzz/coverage_ignore.txt names: the simulated platform and the cryptographic primitives, which get no
# coverage), optimised at -O1 as sanitizer builds for fuzzing usually are (the simulated kernel's timer queue,
# walked at every microsecond stall of a polling driver, costs several times more unoptimised), with line
# tables for the sanitizers' reports, into build-asan/. The test script builds every program there (the
# tests run under the sanitizers, clang's warnings are errors as everywhere, and the libFuzzer targets are
# the same build's); the fuzz scripts build only the targets.
# Sets $dir (the build directory), $targets (the target names) and the array sanitize_args (the configure
# arguments).
dir=build-asan
sanitize_args=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKX_FUZZ=ON
  -DKX_SANITIZE=ON -DKX_BENCH=OFF
  "-DCMAKE_CXX_FLAGS=-O1 -fsanitize=fuzzer-no-link -fsanitize-coverage-ignorelist=$PWD/fuzz/coverage_ignore.txt"
  -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only)
targets=$(find fuzz -name '*_fuzz.cpp' -exec basename {} .cpp \; | sort)
# fuzz_build: configures the build and builds the libFuzzer targets.
fuzz_build() {
  cmake -S . -B "$dir" -G Ninja "${sanitize_args[@]}" >/dev/null
  mkdir -p "$dir"
  if ! ninja -C "$dir" $targets > "$dir/fuzz-build.log" 2>&1; then
    grep -E -B2 -A20 'FAILED|error' "$dir/fuzz-build.log" | head -150
    echo "fuzz build failed (whole output: $dir/fuzz-build.log)"
    return 1
  fi
}
