#!/usr/bin/env bash
# Builds the Debian package from a configured build directory, checks it
# (contents, fields, lintian, the program's hardening), installs it and
# checks that the installed program converts examples/example.sketch into
# exactly the files the build tree's program writes.
#
#   scripts/test-package.sh [build-dir]     (default: build)
#
# lintian (installed with apt-get when missing, as root) must report no
# error and no warning. Installing uses `apt-get install` (as root, when
# apt-get works); otherwise the package is unpacked with `dpkg-deb -x` into
# a temporary root and run from there. A package this script installed is
# removed again at the end; one that was installed before stays installed,
# replaced by the one just built.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"

work="$(mktemp -d)"
pkg=
installed_here=no
cleanup() {
  if [ "$installed_here" = yes ]; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=120 "$pkg" >/dev/null ||
      echo "test-package: could not remove the $pkg package again" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "test-package: $*" >&2
  exit 1
}

cmake --build "$build" --target deb
cpack_value() { sed -n "s/^set($1 \"\\(.*\\)\")\$/\\1/p" "$build/CPackConfig.cmake"; }
pkg="$(cpack_value CPACK_PACKAGE_NAME)"
version="$(cpack_value CPACK_PACKAGE_VERSION)-$(cpack_value CPACK_DEBIAN_PACKAGE_RELEASE)"
arch="$(dpkg --print-architecture)"
deb="$build/${pkg}_${version}_${arch}.deb"
[ -f "$deb" ] || fail "$deb was not built"
echo "package: $deb"

# The package holds the program, its manual page and its documentation,
# nothing of the tests, and depends on the shared libraries the program
# links: none when it is linked statically (-DSKETCH_STATIC=ON).
contents="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)"
want_contents="./usr/bin/sketch
./usr/share/doc/$pkg/README.md
./usr/share/doc/$pkg/changelog.Debian.gz
./usr/share/doc/$pkg/copyright
./usr/share/lintian/overrides/$pkg
./usr/share/man/man1/sketch.1.gz"
[ "$contents" = "$want_contents" ] || fail "unexpected package contents:
$contents"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "depends: $depends"
if readelf -d "$build/sketch" | grep -q '(NEEDED)'; then
  case "$depends" in
    *libc6*) ;;
    *) fail "dependencies do not name libc6" ;;
  esac
else
  [ -z "$depends" ] || fail "the program links no shared library, yet the package depends on: $depends"
fi
# Debian's package named sketch installs /usr/bin/sketch too.
for field in Conflicts Replaces; do
  [ "$(dpkg-deb -f "$deb" "$field")" = sketch ] || fail "$field is not \"sketch\""
done

# lintian: no error, no warning (informational tags are shown, not fatal).
if ! command -v lintian >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then
  install_lintian() {
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=120 \
      --no-install-recommends lintian >/dev/null
  }
  install_lintian || { apt-get update -q >/dev/null && install_lintian; } || true
fi
command -v lintian >/dev/null 2>&1 || fail "lintian is not installed (apt-get install lintian)"
echo "lintian --pedantic -I:"
lintian --pedantic -I --fail-on error,warning "$deb" || fail "lintian reports errors or warnings"

# Hardening of the program (see cmake/hardening.cmake), checked on the ELF
# file itself: lintian checks only dynamically linked programs, and only
# some of this. A position-independent executable, full RELRO, immediate
# binding, the stack protector and fortified functions (both only show as
# symbols, so the build tree's unstripped program is looked at).
elf_type="$(readelf -h "$build/sketch" | awk '/Type:/ {print $2}')"
[ "$elf_type" = DYN ] || fail "the program is not position-independent (ELF type $elf_type)"
readelf -lW "$build/sketch" | grep -q GNU_RELRO || fail "the program has no RELRO segment"
readelf -dW "$build/sketch" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
  fail "the program is not linked with -z now"
symbols="$(nm -a "$build/sketch" 2>/dev/null; nm -D "$build/sketch" 2>/dev/null)"
grep -q '__stack_chk_fail' <<<"$symbols" || fail "the program has no stack protector"
grep -Eq '__[a-z0-9_]+_chk(@|$)' <<<"$symbols" || fail "the program calls no fortified function"
echo "hardening: PIE, full RELRO, immediate binding, stack protector, fortified functions"
# Debian's hardening-check (package devscripts), when installed, on a
# dynamically linked program: it reads a static one's symbols wrongly.
# Control-flow protection is not required: a program is only marked for it
# when every object linked in is, and Debian 12's C start files are not.
if command -v hardening-check >/dev/null 2>&1 && readelf -d "$build/sketch" | grep -q '(NEEDED)'; then
  hardening-check --nocfprotection "$build/sketch" || fail "hardening-check finds protections missing"
fi

# Install, or unpack when installing is not possible.
chmod 755 "$work"
cp "$deb" "$work/"
program=
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  was_installed=no
  if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    was_installed=yes
  fi
  if DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=120 \
    "$work/$(basename "$deb")"; then
    [ "$was_installed" = yes ] || installed_here=yes
    dpkg-query -W -f='${Version}' "$pkg" | grep -qx "$version" || fail "installed version is not $version"
    program=/usr/bin/sketch
    echo "installed with apt-get: $program"
    # No package of Debian's archive is offered as an upgrade of this one.
    if apt list --upgradable 2>/dev/null | grep -q "^$pkg/"; then
      fail "apt offers an upgrade of $pkg: $(apt list --upgradable 2>/dev/null | grep "^$pkg/")"
    fi
    if command -v man >/dev/null 2>&1; then
      [ "$(man -w sketch)" = /usr/share/man/man1/sketch.1.gz ] || fail "man sketch does not find the manual page"
      warnings="$(MANWIDTH=80 man --warnings sketch 2>&1 >/dev/null)"
      [ -z "$warnings" ] || fail "man sketch warns: $warnings"
    fi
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
