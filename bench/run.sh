#!/usr/bin/env bash
# Whole-program timing against baselines measured in the same run, so the
# figures read as ratios on a shared, noisy machine:
#   unzip of the same archive (reads the same bytes),
#   cp -r of the produced output tree (writes the same bytes),
#   sketch itself, parallel and sequential.
# Usage: bench/run.sh [document.sketch ...]   (default: the corpus, else the example)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/sketch
[ -x "$bin" ] || { echo "build first: cmake -S . -B build && cmake --build build" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "needs hyperfine (apt-get install hyperfine)" >&2; exit 1; }
docs=("$@")
if [ ${#docs[@]} -eq 0 ]; then
  shopt -s nullglob
  docs=(../shared/corpus/*.sketch)
  [ ${#docs[@]} -gt 0 ] || docs=(examples/example.sketch)
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for doc in "${docs[@]}"; do
  echo "== $doc"
  "$bin" -output "$tmp/ref" "$doc" >/dev/null
  hyperfine -N -w 3 -r 15 \
    "unzip -o -qq $doc -d $tmp/unzip" \
    "cp -r $tmp/ref $tmp/copy" \
    "$bin -output $tmp/out $doc" \
    "env VANDRIX_SEQUENTIAL_PROCESSING=1 $bin -output $tmp/seq $doc"
done
if [ -x build/bench/decode_bench ]; then
  build/bench/decode_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
fi
