#!/usr/bin/env bash
# Whole-run benchmark: the converter against baselines measured in the same
# run, so the figures read as ratios on a shared, noisy machine.
#
#   bench/run.sh                      # generated documents of 15, 30, 60 and 120 MB
#   SKETCH_BIN=build-bench/sketch RUNS=20 bench/run.sh
#   bench/run.sh extra.sketch ...     # also measure these documents
#   SHAPES="standard deep icons" SIZES=60 bench/run.sh   # other document shapes
#
# For each generated document (bench/make_document, one seed, cached under
# <build dir>/bench-docs; 60 MB of page JSON = 8 pages and 30 images, the
# other sizes in proportion; see SHAPES for the others) it times, with
# hyperfine:
#   unzip -qo of the same archive into a fresh directory (reads the same bytes),
#   sketch (pages in parallel), and
#   sketch with VANDRIX_SEQUENTIAL_PROCESSING=1 (pages one after another),
# and takes the peak memory (maximum resident set size) and CPU time from
# /usr/bin/time -v, median of MEM_RUNS runs. For the WikimediaUI document of
# ../shared/corpus, when present, the baseline is also cp -r of its own
# output tree (writes the same bytes). Prints one markdown table.
#
# Environment:
#   SKETCH_BIN  program to measure (build/sketch)
#   GEN_BIN     generator (<dir of SKETCH_BIN>/bench/make_document; built if missing)
#   RUNS        timed runs per command, taken in turns after a warm-up round (10)
#   MEM_RUNS    runs under /usr/bin/time -v per document (3)
#   SIZES       MB of page JSON of the generated documents ("15 30 60 120")
#   SHAPES      shapes of generated documents, each in every size (standard):
#                 standard  8 pages per 60 MB, MB / 2 images
#                 deep      3 pages (two of a few artboards of 2 to 8 MB of
#                           groups nested 12 to 30 levels, and the Symbols
#                           page), MB / 2 images
#                 icons     MB / 2.05 pages of 1.4 to 2.8 MB of small icons,
#                           MB / 10 images
#               Rows of other shapes than standard carry the shape's name.
#   SEED        generator seed (1)
#   DOCS_DIR    cache of generated documents (<dir of SKETCH_BIN>/bench-docs)
#   DECODE_BENCH=1  also run <build dir>/bench/decode_bench (page decoding alone)
#
# Stress documents, run by hand (one run each is enough; they measure
# memory, not time). A page of 200,000 top-level layers (31 MB of page
# JSON; 200,000 output files of about 1.2 KB each, 0.8 GB on disk):
#   build/bench/make_document --top-layers 200000 -o /tmp/wide200k.sketch
#   /usr/bin/time -v build/sketch -output /tmp/wide /tmp/wide200k.sketch 2>&1 |
#     grep -E 'Maximum resident|Elapsed|Exit status'; rm -rf /tmp/wide
# A page of 1 GiB of "0," tokens (a 14 MB archive), bounded so that it cannot
# take the machine: address space (ulimit -v, in KiB) and time. A GiB of
# page is past the converter's default limit on held inflated bytes (exit 1
# at once); raise VANDRIX_MAX_INFLATED_BYTES to have it read and parsed. An
# allocation past the address-space limit ends the run with the converter's
# out-of-memory error (exit 1); smaller pages (--token-page-mib 256) show
# how the memory grows with the tokens:
#   build/bench/make_document --token-page-mib 1024 -o /tmp/tokens1g.sketch
#   (ulimit -v 4000000; VANDRIX_MAX_INFLATED_BYTES=2147483648 timeout 60 \
#     /usr/bin/time -v build/sketch -output /tmp/tok /tmp/tokens1g.sketch); rm -rf /tmp/tok
# Not part of the test suite: timings never enter CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

SKETCH_BIN=${SKETCH_BIN:-build/sketch}
RUNS=${RUNS:-10}
MEM_RUNS=${MEM_RUNS:-3}
SIZES=${SIZES:-15 30 60 120}
SHAPES=${SHAPES:-standard}
SEED=${SEED:-1}
build_dir=$(dirname "$SKETCH_BIN")
GEN_BIN=${GEN_BIN:-$build_dir/bench/make_document}
DOCS_DIR=${DOCS_DIR:-$build_dir/bench-docs}

# The tools, installed from Debian when missing (benchmark only; the build
# does not need them).
install_tools() {
  local missing=()
  command -v hyperfine >/dev/null || missing+=(hyperfine)
  [ -x /usr/bin/time ] || missing+=(time)
  command -v unzip >/dev/null || missing+=(unzip)
  [ ${#missing[@]} -eq 0 ] && return
  if command -v apt-get >/dev/null; then
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "installing ${missing[*]}" >&2
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "needs ${missing[*]}" >&2
    exit 1
  fi
}
install_tools

[ -x "$SKETCH_BIN" ] || {
  echo "no $SKETCH_BIN: build first (cmake -S . -B build && cmake --build build), or set SKETCH_BIN" >&2
  exit 1
}
if [ ! -x "$GEN_BIN" ]; then
  cmake --build "$build_dir" --target make_document -j2 >/dev/null
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Median of numbers, one per line.
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# Generated documents: cached by shape, seed, size and generator build.
gen_key=$(md5sum "$GEN_BIN" | cut -c1-8)
mkdir -p "$DOCS_DIR"
gen_doc() {  # MB [shape] -> path
  local mb=$1 shape=${2:-standard} pages images path
  case $shape in
    standard)
      pages=$(awk -v m="$mb" 'BEGIN {p = int(m * 8 / 60 + 0.5); print p < 1 ? 1 : p}')
      images=$(awk -v m="$mb" 'BEGIN {print int(m / 2 + 0.5)}')
      path="$DOCS_DIR/doc-s$SEED-${mb}mb-p$pages-i$images-$gen_key.sketch" ;;
    deep)
      pages=3
      images=$(awk -v m="$mb" 'BEGIN {print int(m / 2 + 0.5)}')
      path="$DOCS_DIR/doc-deep-s$SEED-${mb}mb-p$pages-i$images-$gen_key.sketch" ;;
    icons)
      pages=$(awk -v m="$mb" 'BEGIN {p = int(m / 2.05 + 0.5); print p < 1 ? 1 : p}')
      images=$(awk -v m="$mb" 'BEGIN {print int(m / 10 + 0.5)}')
      path="$DOCS_DIR/doc-icons-s$SEED-${mb}mb-p$pages-i$images-$gen_key.sketch" ;;
    *)
      echo "unknown shape $shape (standard, deep, icons)" >&2
      exit 1 ;;
  esac
  if [ ! -s "$path" ]; then
    "$GEN_BIN" --shape "$shape" --seed "$SEED" --page-json-mb "$mb" --pages "$pages" --images "$images" -o "$path.tmp" >&2
    mv "$path.tmp" "$path"
  fi
  echo "$path"
}
# The label of a generated document's row: the shape's name follows the
# size, but for standard documents.
gen_label() {  # MB shape
  if [ "$2" = standard ]; then echo "generated $1 MB"; else echo "generated $1 MB $2"; fi
}

# Sets med_rss (KiB) and med_cpu (s): medians over MEM_RUNS runs of the
# given command under /usr/bin/time -v.
measure_memory() {
  local i rss=() cpu=()
  for ((i = 0; i < MEM_RUNS; i++)); do
    /usr/bin/time -v -o "$tmp/time.txt" "$@" >/dev/null 2>&1
    rss+=("$(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time.txt")")
    cpu+=("$(awk -F': ' '/User time/ {u = $2} /System time/ {s = $2} END {print u + s}' "$tmp/time.txt")")
  done
  med_rss=$(printf '%s\n' "${rss[@]}" | median)
  med_cpu=$(printf '%s\n' "${cpu[@]}" | median)
}

# Times name=command pairs with hyperfine; sets t_<name> to the median in
# seconds. The commands take turns: RUNS rounds of one run each, in reverse
# order every other round, after a warm-up round. The load of a shared
# machine drifts within seconds, and in turns a drift falls on every command
# alike, where in one block of runs per command it would fall on one of them
# and skew the ratios.
time_commands() {
  local names=() cmds=() pair i k r
  for pair in "$@"; do
    names+=("${pair%%=*}")
    cmds+=("${pair#*=}")
  done
  local n=${#names[@]}
  local -A times=()
  for ((r = 0; r <= RUNS; r++)); do
    local order=() args=()
    for ((i = 0; i < n; i++)); do order+=($((r % 2 ? n - 1 - i : i))); done
    for k in "${order[@]}"; do args+=(--prepare "rm -rf $tmp/${names[k]}" "${cmds[k]}"); done
    hyperfine -N -w 0 -r 1 --style none --export-csv "$tmp/h.csv" "${args[@]}" >/dev/null
    [ "$r" -eq 0 ] && continue  # the warm-up round
    i=0
    while IFS=, read -r _ _ _ med _; do
      times[${names[${order[i]}]}]+="$med "
      i=$((i + 1))
    done < <(tail -n +2 "$tmp/h.csv")
  done
  for k in "${names[@]}"; do
    # shellcheck disable=SC2086 # one time per word
    printf -v "t_$k" '%s' "$(printf '%s\n' ${times[$k]} | median)"
  done
}

# One document, its check run and its measurements; appends a table row.
rows=()
declare -A TIME MEM
bench_doc() {  # label path [with-copy]
  local label=$1 doc=$2 copy=${3:-}
  local out="$tmp/ref" status records
  set +e
  "$SKETCH_BIN" -log-level warn -output "$out" "$doc" >"$tmp/stdout" 2>"$tmp/stderr"
  status=$?
  set -e
  records=$(wc -l <"$tmp/stderr")
  if [ "$status" -ne 0 ] || [ "$records" -ne 0 ] || [ -s "$tmp/stdout" ]; then
    echo "note: $label: exit $status, $records log records at warn, $(wc -l <"$tmp/stdout") lines on stdout" >&2
    head -n 3 "$tmp/stderr" "$tmp/stdout" >&2
  fi
  local files outsize
  files=$(find "$out" -type f | wc -l)
  outsize=$(du -sm "$out" | cut -f1)
  local cmds=("unzip=unzip -qo $doc -d $tmp/unzip"
    "par=$SKETCH_BIN -output $tmp/par $doc"
    "seq=env VANDRIX_SEQUENTIAL_PROCESSING=1 $SKETCH_BIN -output $tmp/seq $doc")
  [ -n "$copy" ] && cmds+=("copy=cp -r $out $tmp/copy")
  time_commands "${cmds[@]}"
  measure_memory "$SKETCH_BIN" -output "$tmp/mem" "$doc"
  local archive_mb
  archive_mb=$(awk -v b="$(stat -c %s "$doc")" 'BEGIN {printf "%.1f", b / 1e6}')
  TIME[$label]=$t_par
  MEM[$label]=$med_rss
  local copycol="–"
  if [ -n "$copy" ]; then
    copycol=$(awk -v a="$t_par" -v b="$t_copy" 'BEGIN {printf "%.2f× (%.0f ms)", a / b, b * 1000}')
  fi
  rows+=("$(awk -v l="$label" -v am="$archive_mb" -v f="$files" -v os="$outsize" \
    -v u="$t_unzip" -v p="$t_par" -v s="$t_seq" -v c="$med_cpu" -v r="$med_rss" -v cc="$copycol" 'BEGIN {
      printf "| %s | %s MB | %d files, %d MB | %.0f ms | %.0f ms | **%.2f×** | %s | %.0f ms | %.2f× | %.2f s | %.0f MiB |",
        l, am, f, os, u * 1000, p * 1000, p / u, cc, s * 1000, s / p, c, r / 1024 }')")
}

echo "sketch: $SKETCH_BIN ($("$SKETCH_BIN" -version 2>/dev/null || echo '?')), $RUNS runs in turns + 1 warm-up round, memory median of $MEM_RUNS, $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)" >&2
sizes=($SIZES)
shapes=($SHAPES)
for shape in "${shapes[@]}"; do
  for mb in "${sizes[@]}"; do
    doc=$(gen_doc "$mb" "$shape")
    label=$(gen_label "$mb" "$shape")
    echo "measuring $label ($doc)" >&2
    bench_doc "$label" "$doc"
  done
done
shopt -s nullglob
corpus=(../shared/corpus/wikimedia*.sketch)
for doc in "${corpus[@]}" "$@"; do
  echo "measuring $doc" >&2
  label=$(basename "$doc" .sketch)
  case $label in wikimedia*) label="WikimediaUI (corpus)" ;; esac
  bench_doc "$label" "$doc" copy
done

load=$(cut -d' ' -f1 /proc/loadavg)
if awk -v l="$load" -v n="$(nproc)" 'BEGIN {exit !(l > n / 2)}'; then
  echo "note: load average $load on $(nproc) cores: other work shared the machine, so the ratios are unreliable" >&2
fi
echo
echo "| document (page JSON) | archive | output | \`unzip -qo\` | \`sketch\` | sketch / unzip | sketch / \`cp -r\` of its output | sequential | parallel speed-up | CPU | peak memory |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
if [ ${#sizes[@]} -gt 1 ]; then
  echo
  echo "| growth | time | peak memory |"
  echo "|---|---|---|"
  for shape in "${shapes[@]}"; do
    for ((i = 1; i < ${#sizes[@]}; i++)); do
      a=$(gen_label "${sizes[i - 1]}" "$shape") b=$(gen_label "${sizes[i]}" "$shape")
      suffix=""
      [ "$shape" = standard ] || suffix=" $shape"
      awk -v a="${sizes[i - 1]}" -v b="${sizes[i]}" -v s="$suffix" -v ta="${TIME[$a]}" -v tb="${TIME[$b]}" \
        -v ma="${MEM[$a]}" -v mb="${MEM[$b]}" \
        'BEGIN {printf "| %s → %s MB%s (×%.3g) | ×%.2f | ×%.2f |\n", a, b, s, b / a, tb / ta, mb / ma}'
    done
  done
fi

if [ "${DECODE_BENCH:-0}" = 1 ] && [ -x "$build_dir/bench/decode_bench" ]; then
  "$build_dir/bench/decode_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
fi
