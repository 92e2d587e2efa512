#!/usr/bin/env bash
# Runs every test. The editor tests and the real-host tests need an X server: Xvfb gives one.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

build_step() {
    [ -d build ] || scripts/build.sh
    cmake --build build -j"$(nproc)"
}

test_step() {
    export KESHDRAVO_TEST_HOME="$(mktemp -d)"
    trap 'rm -rf "$KESHDRAVO_TEST_HOME"' EXIT
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build --output-on-failure -j1 "$@"
}

run_steps "$@"
