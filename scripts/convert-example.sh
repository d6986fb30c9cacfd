#!/usr/bin/env bash
# Installs what is missing, builds, and converts the example document into
# ./output (relative to the directory the script is called from).
set -euo pipefail
here="$(pwd)"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
cd "$here"
"$root/build/sketch" -output output -log-level info "$root/examples/example.sketch"
echo "converted into $here/output"
