#!/usr/bin/env bash
# Rebuilds examples/example.sketch from the sources in examples/example/
# (needs the zip command).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../examples/example"
rm -f ../example.sketch
zip -X -D -r ../example.sketch document.json meta.json user.json pages images morvane
