#!/usr/bin/env bash
# Builds the tests with sanitizers and runs them.
#
#   scripts/test-sanitizers.sh [asan|tsan|all]      (default: all)
#
# asan: the whole test suite, program included, built with AddressSanitizer
#       and UndefinedBehaviorSanitizer (any undefined behaviour ends the
#       program) in build-asan, and run.
# tsan: the program and the end-to-end tests built with ThreadSanitizer in
#       build-tsan; the end-to-end tests whose documents convert their pages
#       on parallel threads are run.
#
# Both build directories are kept, so a second run only rebuilds what
# changed. Each sanitizer ends the program it finds a fault in with status
# 86, which no test expects. Only the timing lines and, on failure, ctest's
# report are printed; the build logs are in <build-dir>/sanitizer-build.log.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
what="${1:-all}"
case "$what" in asan | tsan | all) ;; *) echo "usage: $0 [asan|tsan|all]" >&2; exit 2 ;; esac
if command -v nproc >/dev/null 2>&1; then jobs=$(nproc); else jobs=$(sysctl -n hw.ncpu); fi

# The end-to-end tests that convert pages on parallel threads (the default
# for every run): whole documents, the real corpus, the golden outputs, the
# command line, the asset export, the writers of one file (Copies) and the
# fatal conditions that stop workers (Fatal).
parallel_tests='^e2e\.(Documents|Corpus|Golden|Cli|Assets|Copies|Fatal)\.'

# build <dir> <cmake options...> -- <targets...>
build() {
  local dir="$1"
  shift
  local options=()
  while [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  shift
  local targets=()
  for t in "$@"; do targets+=(--target "$t"); done
  mkdir -p "$dir"
  # -O1 and line tables only: instrumented code at -O2 with full debug
  # information takes the compiler about three times as long, and the tests
  # run quickly either way. Assertions stay on.
  if ! { cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DSKETCH_BUILD_BENCH=OFF "${options[@]}" &&
    cmake --build "$dir" -j"$jobs" ${targets[@]+"${targets[@]}"}; } >"$dir/sanitizer-build.log" 2>&1; then
    cat "$dir/sanitizer-build.log"
    echo "test-sanitizers: building $dir failed" >&2
    exit 1
  fi
}

# run <label> <ctest options...>: ctest quietly; its report on failure.
run() {
  local label="$1" log
  shift
  log="$(mktemp)"
  if ! ctest --output-on-failure -j"$jobs" "$@" >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    echo "test-sanitizers: $label tests failed" >&2
    exit 1
  fi
  echo "$label: $(grep -E 'tests passed' "$log")"
  rm -f "$log"
}

timed() {
  local label="$1" start=$SECONDS
  shift
  "$@"
  echo "$label: $((SECONDS - start)) s"
}

if [ "$what" = asan ] || [ "$what" = all ]; then
  export ASAN_OPTIONS="exitcode=86:detect_leaks=1:check_initialization_order=1"
  export UBSAN_OPTIONS="exitcode=86:print_stacktrace=1:halt_on_error=1"
  timed "asan+ubsan build" build build-asan -DSKETCH_SANITIZE=ON --
  timed "asan+ubsan tests" run "asan+ubsan" --test-dir build-asan
fi

if [ "$what" = tsan ] || [ "$what" = all ]; then
  export TSAN_OPTIONS="exitcode=86:halt_on_error=1:second_deadlock_stack=1"
  timed "tsan build" build build-tsan -DSKETCH_SANITIZE_THREAD=ON -- sketch test_e2e
  timed "tsan tests" run "tsan" --test-dir build-tsan -R "$parallel_tests"
fi
