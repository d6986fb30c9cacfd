#!/usr/bin/env bash
# Installs what is missing, builds the program (only the program: the tests
# and benchmarks are built by scripts/test.sh), and converts the example
# document into ./output (relative to the directory the script is called from).
set -euo pipefail
here="$(pwd)"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" sketch
cd "$here"
"$root/build/sketch" -output output -log-level info "$root/examples/example.sketch"
echo "converted into $here/output"
