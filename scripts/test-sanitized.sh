#!/usr/bin/env bash
# Builds the engine, processor, update, update footer and real-host tests with AddressSanitizer
# and UndefinedBehaviorSanitizer in build-sanitized/ and runs them: any report fails the run. The
# plug-in, the engine and the tests are instrumented; the hosting library that loads the plug-in
# is not (cmake/KeshdravoHost.cmake says why that is sound).
# --build-only or --no-build first: only the build, or only the tests (scripts/common.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

build_step() {
    # Release's flags, so that the uninstrumented hosting library is the Release build's, object for
    # object (ccache); the instrumented code adds -O1 -g1 (CMakeLists.txt). No LTO outside Release.
    cmake -S . -B build-sanitized -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O3 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O3 -DNDEBUG" \
          -DKESHDRAVO_SANITIZERS=ON -DKESHDRAVO_BUILD_BENCH=OFF
    # Only what the tests load or run: no standalone program, package files, benchmark or unload probe.
    cmake --build build-sanitized -j"$(nproc)" --target keshdravo_engine_tests keshdravo_engine_differential_tests \
          keshdravo_engine_differential_baseline_tests keshdravo_processor_tests keshdravo_update_tests \
          keshdravo_update_footer_tests keshdravo_host_tests
}

test_step() {
    export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_init_order=1:detect_stack_use_after_return=1:suppressions=$PWD/scripts/asan.supp${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
    export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
    export KESHDRAVO_TEST_HOME="$(mktemp -d)"
    trap 'rm -rf "$KESHDRAVO_TEST_HOME"' EXIT
    # The unload test proves that the module leaves the process; an instrumented module stays mapped
    # after dlclose, so under the sanitizers that test would prove nothing and is left to the normal build.
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build-sanitized --output-on-failure -j1 -E ModuleLifetime "$@"
}

run_steps "$@"
