#!/usr/bin/env bash
# Builds the suites where the plug-in's threads meet (processor under concurrent host calls,
# update check against the editor, real hosts creating and destroying instances on several
# threads) with ThreadSanitizer in build-tsan/ and runs them: any report fails the run.
# --build-only or --no-build first: only the build, or only the tests (scripts/common.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

build_step() {
    # Line tables (-g1) are all a report's stacks need; full debug information of every JUCE module
    # would only make the build slower.
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
          -DKESHDRAVO_TSAN=ON -DKESHDRAVO_BUILD_BENCH=OFF
    # Only what the tests load or run: no standalone program, no package files.
    cmake --build build-tsan -j"$(nproc)" --target \
          keshdravo_processor_tests keshdravo_update_tests keshdravo_update_footer_tests keshdravo_host_tests KESHDRAVO_LV2
}

test_step() {
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
    export KESHDRAVO_TEST_HOME="$(mktemp -d)"
    trap 'rm -rf "$KESHDRAVO_TEST_HOME"' EXIT
    # Left to the other builds, by name, each for its reason.
    local excluded=(
        # The unload test proves that the module leaves the process; an instrumented module stays mapped
        # after dlclose here too (the probe prints UNLOADED 0), so it proves nothing in this build.
        'ModuleLifetime'
        # The browser opener forks twice, and its middle child ends in _exit without an exec; the
        # sanitizer's exit check in that child counts the threads the parent had finished but not yet
        # joined as the child's own leaks. Nothing there runs on more than one thread.
        'UpdateDownloadPage\.(HostileAddressesRunNothing|OpenerInheritsNoDescriptorsAndLeavesNoZombie)'
        # A hundred thousand fuzzed state blocks read on one thread: minutes under this sanitizer for nothing
        # it looks for; the AddressSanitizer build and the fuzzers read them.
        'State\.FuzzedBlocksNeverCrashAndKeepEveryParameterInRange'
    )
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build-tsan --output-on-failure -j1 \
        -E "$(IFS='|'; echo "${excluded[*]}")" "$@"
}

run_steps "$@"
