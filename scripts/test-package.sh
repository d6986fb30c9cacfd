#!/usr/bin/env bash
# Builds the Debian package from a configured build directory, installs it
# and checks that the installed program converts examples/example.sketch
# into exactly the files the build tree's program writes.
#
#   scripts/test-package.sh [build-dir]     (default: build)
#
# Installing uses `apt-get install` (as root, when apt-get works); otherwise
# the package is unpacked with `dpkg-deb -x` into a temporary root and run
# from there. A package this script installed is removed again at the end;
# a sketch package that was installed before stays installed, replaced by
# the one just built.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"

work="$(mktemp -d)"
installed_here=no
cleanup() {
  if [ "$installed_here" = yes ]; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=120 sketch >/dev/null ||
      echo "test-package: could not remove the sketch package again" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "test-package: $*" >&2
  exit 1
}

cmake --build "$build" --target deb
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
arch="$(dpkg --print-architecture)"
deb="$build/sketch_${version}_${arch}.deb"
[ -f "$deb" ] || fail "$deb was not built"
echo "package: $deb"

# The package holds the program and its documentation, nothing of the tests,
# and depends on the shared libraries the program links: none when it is
# linked statically (-DSKETCH_STATIC=ON).
contents="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)"
want_contents="./usr/bin/sketch
./usr/share/doc/sketch/LICENSE
./usr/share/doc/sketch/README.md"
[ "$contents" = "$want_contents" ] || fail "unexpected package contents:
$contents"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "depends: $depends"
if readelf -d "$build/sketch" | grep -q '(NEEDED)'; then
  for lib in libc6 libzip; do
    case "$depends" in
      *"$lib"*) ;;
      *) fail "dependencies do not name $lib" ;;
    esac
  done
else
  [ -z "$depends" ] || fail "the program links no shared library, yet the package depends on: $depends"
fi

# Install, or unpack when installing is not possible.
chmod 755 "$work"
cp "$deb" "$work/"
program=
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  was_installed=no
  if dpkg-query -W -f='${Status}' sketch 2>/dev/null | grep -q "install ok installed"; then
    was_installed=yes
  fi
  if DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=120 \
    "$work/$(basename "$deb")"; then
    [ "$was_installed" = yes ] || installed_here=yes
    dpkg-query -W -f='${Version}' sketch | grep -qx "$version" || fail "installed version is not $version"
    program=/usr/bin/sketch
    echo "installed with apt-get: $program"
  else
    echo "test-package: apt-get install failed; unpacking instead" >&2
  fi
fi
if [ -z "$program" ]; then
  dpkg-deb -x "$deb" "$work/root"
  program="$work/root/usr/bin/sketch"
  echo "unpacked with dpkg-deb -x: $program"
fi

[ "$("$program" -version)" = "$("$build/sketch" -version)" ] ||
  fail "the installed program reports another version than the build tree's"

# Both programs convert the example; the output trees must be identical byte
# for byte. The log records must match too, apart from the measured duration
# and the order in which parallel pages finish.
convert() {
  mkdir -p "$work/$2"
  (cd "$work/$2" && "$1" -output out -log-level info "$root/examples/example.sketch" 2>log) ||
    fail "$1 failed on the example (status $?)"
  sed -E 's/"duration":"[^"]*"/"duration":""/' "$work/$2/log" | sort >"$work/$2/records"
}
convert "$build/sketch" built
convert "$program" installed
diff -r "$work/built/out" "$work/installed/out" || fail "output trees differ"
diff "$work/built/records" "$work/installed/records" || fail "log records differ"
echo "package test passed: $(find "$work/installed/out" -type f | wc -l) files identical"
