#!/usr/bin/env bash
# Builds a static libzip for a static link of the program (cmake
# -DSKETCH_STATIC=ON) and installs it under PREFIX:
#
#   scripts/build-static-libzip.sh PREFIX
#
# The source is Debian's own (bookworm's libzip 1.7.3, the version of its
# shared library), fetched from the Debian archive and checked against the
# SHA-256 that Debian's source package records before anything of it is run.
# It is built as Debian builds it (its compiler flags; zlib and bzip2), except
# that it is static and has no encryption: the program refuses encrypted
# entries before libzip would decrypt them, and leaving encryption out keeps
# libcrypto out of the program.
#
# Does nothing when PREFIX already holds this build. Exits non-zero when the
# source cannot be fetched or does not match, before anything in PREFIX changes.
# Needs curl, xz, sha256sum, cmake, a C compiler and the zlib and bzip2
# development files.
set -euo pipefail

version=1.7.3
sha256=a60473ffdb7b4260c08bfa19c2ccea0438edac11193c3afbbb1f17fbcf6c6132
url="https://deb.debian.org/debian/pool/main/libz/libzip/libzip_${version}.orig.tar.xz"

[ "$#" -eq 1 ] || { echo "usage: $0 PREFIX" >&2; exit 2; }
mkdir -p "$1"
prefix="$(cd "$1" && pwd)"
stamp="$prefix/.libzip-$version-$sha256"
if [ -f "$stamp" ] && [ -f "$prefix/lib/libzip.a" ]; then
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
curl -fsSL --retry 3 --max-time 120 -o "$work/libzip.tar.xz" "$url"
echo "$sha256  $work/libzip.tar.xz" | sha256sum -c --quiet -
tar -xJf "$work/libzip.tar.xz" -C "$work"

cflags="$(dpkg-buildflags --get CFLAGS 2>/dev/null || echo -O2)"
cppflags="$(dpkg-buildflags --get CPPFLAGS 2>/dev/null || true)"
cmake -S "$work/libzip-$version" -B "$work/build" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_FLAGS="$cflags $cppflags" -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
  -DENABLE_BZIP2=ON -DENABLE_LZMA=OFF \
  -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -Wno-dev >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; exit 1; }
# Without bzip2, entries compressed with it would be refused where the shared
# library reads them: stop rather than build a library that differs.
grep -qx '#define HAVE_LIBBZ2' "$work/build/config.h" ||
  { echo "$0: libzip found no bzip2 (install libbz2-dev)" >&2; exit 1; }
jobs="$(nproc 2>/dev/null || echo 2)"
cmake --build "$work/build" -j"$jobs" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
rm -rf "$prefix"/.libzip-* "$prefix/lib/libzip.a"
cmake --install "$work/build" >/dev/null
touch "$stamp"
echo "static libzip $version installed under $prefix"
