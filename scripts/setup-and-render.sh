#!/usr/bin/env bash
# Fresh machine to first sound: dependencies, Release build, then the demo voice rendered
# through the built KESHDRAVO.vst3 into out/demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
mkdir -p out
build/tools/render/keshdravo-render --out out/demo.wav "$@"
