#!/usr/bin/env bash
# Fresh machine to a full test run: dependencies, Release build, every test. Arguments go to
# ctest (e.g. -LE daw-exports).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
scripts/test.sh "$@"
