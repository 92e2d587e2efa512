#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang 14, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-fuzz/, replays every input of the seed corpora in fuzz/corpus/, then fuzzes each reader for
# SECONDS (default 60; 0 only replays). New inputs the fuzzers find go to build-fuzz/corpus/, crashing
# ones to build-fuzz/artifacts/; the repository's corpora are only read. vst3_state, lv2_state and
# host_values are hosts: they load the instrumented KESHDRAVO.vst3 or KESHDRAVO.lv2 built beside them.
#
# Usage: scripts/fuzz.sh [SECONDS] [FUZZER...]   e.g. scripts/fuzz.sh 600 update_answer
# KESHDRAVO_FUZZ_SEED=N fixes the fuzzers' random seed, to retrace a run's first steps. It does not
# make a run repeatable: the coverage the harnesses report varies slightly between runs, and the
# runs part ways from there.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD"
# -g puts the working folder into the objects; leave it out of the hash so clones share the cache.
export CCACHE_NOHASHDIR=1

seconds="${1:-60}"
shift || true
fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=(state_restore update_answer settings_file parameter_text standalone_settings
                                    vst3_state lv2_state host_values)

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

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESHDRAVO_BUILD_FUZZERS=ON -DKESHDRAVO_BUILD_TESTS=OFF -DKESHDRAVO_BUILD_BENCH=OFF > /dev/null
cmake --build build-fuzz --target keshdravo_fuzzers -j"$(nproc)"

export ASAN_OPTIONS="abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

for name in "${fuzzers[@]}"; do
    fuzzer="build-fuzz/fuzz/fuzz_$name"
    seeds="fuzz/corpus/$name"
    [ -x "$fuzzer" ] || { echo "no fuzzer $name" >&2; exit 1; }

    echo "== $name: replaying $(ls "$seeds" | wc -l) corpus inputs"
    "$fuzzer" -timeout=30 "$seeds"/* > "build-fuzz/replay-$name.log" 2>&1 \
        || { cat "build-fuzz/replay-$name.log"; echo "== $name: a corpus input fails" >&2; exit 1; }

    if [ "$seconds" -gt 0 ]; then
        mkdir -p "build-fuzz/corpus/$name" build-fuzz/artifacts
        echo "== $name: fuzzing for $seconds s"
        seed_option=()
        [ -z "${KESHDRAVO_FUZZ_SEED:-}" ] || seed_option=(-seed="$KESHDRAVO_FUZZ_SEED")
        "$fuzzer" "${seed_option[@]}" -max_total_time="$seconds" -max_len="${max_len[$name]}" -timeout="${timeout[$name]:-10}" -print_final_stats=1 \
            -artifact_prefix="build-fuzz/artifacts/$name-" "build-fuzz/corpus/$name" "$seeds" \
            > "build-fuzz/fuzz-$name.log" 2>&1 \
            || { tail -n 60 "build-fuzz/fuzz-$name.log"; echo "== $name: crash, input in build-fuzz/artifacts/" >&2; exit 1; }
        grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "build-fuzz/fuzz-$name.log" | sed "s/^/   /"
    fi
done
echo "== fuzzing clean"
