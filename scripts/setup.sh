#!/usr/bin/env bash
# Installs what the build needs (only when something is missing), configures
# ./build and builds the targets named on the command line, or every target
# (the program, its tests, the benchmarks) when none is named:
#
#   scripts/setup.sh          # everything
#   scripts/setup.sh sketch   # the program alone
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# libzip-dev: only the tests use libzip, as an independent zip reader;
# zlib1g-dev: the build tool that draws the default pattern pictures.
DEBIAN_PACKAGES=(build-essential cmake pkg-config libdeflate-dev libmd-dev zlib1g-dev libzip-dev
  libgtest-dev libgmock-dev libbenchmark-dev git)
# dpkg-dev: dpkg-shlibdeps, which finds the Debian package's dependencies;
# unicode-data: the character database the quoting table is generated from.
DEBIAN_PACKAGES+=(dpkg-dev unicode-data)
BREW_PACKAGES=(cmake libzip libdeflate openssl googletest google-benchmark pkg-config)

ncpu() {
  if command -v nproc >/dev/null 2>&1; then nproc; else sysctl -n hw.ncpu; fi
}

install_missing() {
  if [ "$(uname)" = Darwin ]; then
    if command -v brew >/dev/null 2>&1; then
      for p in "${BREW_PACKAGES[@]}"; do
        brew list --versions "$p" >/dev/null 2>&1 || brew install "$p"
      done
    fi
    return
  fi
  command -v dpkg-query >/dev/null 2>&1 || return 0
  local missing=()
  for p in "${DEBIAN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ "${#missing[@]}" -eq 0 ] && return
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

install_missing
extra=()
if [ "$(uname)" = Darwin ] && command -v brew >/dev/null 2>&1; then
  extra+=("-DOPENSSL_ROOT_DIR=$(brew --prefix openssl)")
fi
if [ "$(uname)" = Darwin ] && [ ! -f /usr/share/unicode/UnicodeData.txt ]; then
  # Homebrew has no package of the Unicode character database.
  mkdir -p build
  [ -f build/UnicodeData.txt ] ||
    curl -fsSL -o build/UnicodeData.txt https://www.unicode.org/Public/15.0.0/ucd/UnicodeData.txt
  extra+=("-DSKETCH_UNICODE_DATA=$(pwd)/build/UnicodeData.txt")
fi
if [ "$(uname)" = Linux ]; then
  # The program is linked statically from Debian's own static libraries; it
  # behaves the same as a shared build, and only starts faster.
  extra+=(-DSKETCH_STATIC=ON)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo ${extra[@]+"${extra[@]}"}
targets=()
if [ "$#" -gt 0 ]; then targets=(--target "$@"); fi
cmake --build build -j"$(ncpu)" ${targets[@]+"${targets[@]}"}
