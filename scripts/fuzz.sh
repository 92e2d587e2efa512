#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang 14, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-fuzz/, replays every input of the seed corpora in fuzz/corpus/, then fuzzes each reader for
# SECONDS (default 60; 0 only replays). New inputs the fuzzers find go to build-fuzz/corpus/, crashing
# ones to build-fuzz/artifacts/; the repository's corpora are only read. vst3_state, lv2_state and
# host_values are hosts: they load the instrumented KESHDRAVO.vst3 or KESHDRAVO.lv2 built beside them.
# As many fuzzers run at once as there are cores, each on one: every reader still gets its SECONDS of
# a whole core.
#
# Usage: scripts/fuzz.sh [--build-only | --no-build] [SECONDS] [FUZZER...]   e.g. scripts/fuzz.sh 600 update_answer
# KESHDRAVO_FUZZ_SEED=N fixes the fuzzers' random seed, to retrace a run's first steps. It does not
# make a run repeatable: the coverage the harnesses report varies slightly between runs, and the
# runs part ways from there.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

build_step() {
    CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
        -DKESHDRAVO_BUILD_FUZZERS=ON -DKESHDRAVO_BUILD_TESTS=OFF -DKESHDRAVO_BUILD_BENCH=OFF > /dev/null
    cmake --build build-fuzz --target keshdravo_fuzzers -j"$(nproc)"
}

# The longest input each fuzzer makes: the answer and the settings file are read up to 64 KiB,
# and the reproducers kept in the corpora are that long. Saved states get far longer inputs (a
# project's VST3 chunk or LV2 state may be large: a 40,000-deep private tree is 200 KB). The
# standalone program's settings file may be up to 1 MiB, but the structure its check judges shows
# in far fewer bytes.
declare -A max_len=([state_restore]=1048576 [update_answer]=66000 [settings_file]=66000 [parameter_text]=256
                    [standalone_settings]=66000 [vst3_state]=1048576 [lv2_state]=1048576 [host_values]=4096)
# Seconds one input may take while fuzzing: a host waits on a state's restore, so one that takes
# longer than a second is a finding; the others only guard against hangs.
declare -A timeout=([state_restore]=1 [vst3_state]=1 [lv2_state]=1)

# One reader: its corpus replayed, then fuzzed for $seconds. Prints what it found; fails on a crash.
fuzz_one() {
    local name=$1
    local fuzzer="build-fuzz/fuzz/fuzz_$name" seeds="fuzz/corpus/$name"

    echo "== $name: replaying $(ls "$seeds" | wc -l) corpus inputs"
    "$fuzzer" -timeout=30 "$seeds"/* > "build-fuzz/replay-$name.log" 2>&1 \
        || { cat "build-fuzz/replay-$name.log"; echo "== $name: a corpus input fails"; return 1; }

    [ "$seconds" -gt 0 ] || return 0
    mkdir -p "build-fuzz/corpus/$name" build-fuzz/artifacts
    echo "== $name: fuzzing for $seconds s"
    local seed_option=()
    [ -z "${KESHDRAVO_FUZZ_SEED:-}" ] || seed_option=(-seed="$KESHDRAVO_FUZZ_SEED")
    "$fuzzer" "${seed_option[@]}" -max_total_time="$seconds" -max_len="${max_len[$name]}" -timeout="${timeout[$name]:-10}" -print_final_stats=1 \
        -artifact_prefix="build-fuzz/artifacts/$name-" "build-fuzz/corpus/$name" "$seeds" \
        > "build-fuzz/fuzz-$name.log" 2>&1 \
        || { tail -n 60 "build-fuzz/fuzz-$name.log"; echo "== $name: crash, input in build-fuzz/artifacts/"; return 1; }
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "build-fuzz/fuzz-$name.log" | sed "s/^/   /"
}

test_step() {
    seconds="${1:-60}"
    shift || true
    local fuzzers=("$@")
    [ ${#fuzzers[@]} -gt 0 ] || fuzzers=(state_restore update_answer settings_file parameter_text standalone_settings
                                        vst3_state lv2_state host_values)
    for name in "${fuzzers[@]}"; do
        [ -x "build-fuzz/fuzz/fuzz_$name" ] || { echo "no fuzzer $name" >&2; exit 1; }
    done

    export ASAN_OPTIONS="abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

    # Up to one fuzzer per core at a time, each printing its report into build-fuzz/NAME.out; a
    # report is shown when its fuzzer ends, and the first crash stops the rest.
    local cores running=0 pid status
    cores=$(nproc)
    declare -A name_of
    for name in "${fuzzers[@]}" ""; do
        while [ "$running" -gt 0 ] && { [ "$running" -ge "$cores" ] || [ -z "$name" ]; }; do
            status=0
            wait -n -p pid || status=$?
            running=$((running - 1))
            cat "build-fuzz/${name_of[$pid]}.out"
            if [ "$status" -ne 0 ]; then
                local job
                for job in $(jobs -p); do
                    pkill -P "$job" 2> /dev/null || true
                done
                wait || true
                echo "== ${name_of[$pid]}: failed" >&2
                exit 1
            fi
        done
        [ -n "$name" ] || break
        fuzz_one "$name" > "build-fuzz/$name.out" 2>&1 &
        name_of[$!]=$name
        running=$((running + 1))
    done
    echo "== fuzzing clean"
}

run_steps "$@"
