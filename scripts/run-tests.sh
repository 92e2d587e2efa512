#!/usr/bin/env bash
# Fresh machine to a full test run: dependencies, Release build, every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
scripts/test.sh
