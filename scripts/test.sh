#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh
if command -v nproc >/dev/null 2>&1; then jobs=$(nproc); else jobs=$(sysctl -n hw.ncpu); fi
ctest --test-dir build --output-on-failure -j"$jobs"
