#!/usr/bin/env bash
# Checks what the Dockerfile does, without a container engine: bootstraps a
# minimal Debian root (debootstrap --variant=minbase, the release of this
# machine, from apt's configured mirror), installs the package built from
# the build directory there with apt-get and its declared dependencies only,
# and converts examples/example.sketch inside it (chroot), as a user without
# privileges, comparing the output tree byte for byte with the one the
# build tree's program writes.
#
#   scripts/test-container.sh [build-dir]     (default: build)
#
# Needs root, debootstrap and network access to the Debian mirror. It took
# 4 to 9 minutes on a busy 2-core machine, nearly all of it bootstrapping.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"

fail() {
  echo "test-container: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "must run as root (debootstrap, chroot)"
command -v debootstrap >/dev/null 2>&1 || fail "debootstrap is not installed (apt-get install debootstrap)"

work="$(mktemp -d)"
target="$work/root"
mounted=no
cleanup() {
  if [ "$mounted" = yes ]; then umount "$target/proc" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
start=$SECONDS

cmake --build "$build" --target deb >/dev/null 2>&1 ||
  fail "building the package failed (cmake --build $build --target deb)"
cpack_value() { sed -n "s/^set($1 \"\\(.*\\)\")\$/\\1/p" "$build/CPackConfig.cmake"; }
pkg="$(cpack_value CPACK_PACKAGE_NAME)"
version="$(cpack_value CPACK_PACKAGE_VERSION)-$(cpack_value CPACK_DEBIAN_PACKAGE_RELEASE)"
deb="$build/${pkg}_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "$deb was not built"

# The release and mirror apt uses here (deb822 sources or a sources.list).
. /etc/os-release
suite="${VERSION_CODENAME:?no release code name in /etc/os-release}"
mirror="$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
  awk '/^URIs:/ {print $2; exit}')"
[ -n "$mirror" ] || mirror="$(awk '$1 == "deb" {print $2; exit}' /etc/apt/sources.list 2>/dev/null)"
[ -n "$mirror" ] || fail "no Debian mirror found in apt's sources"

echo "test-container: debootstrap --variant=minbase $suite from $mirror"
debootstrap --variant=minbase "$suite" "$target" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log"; fail "debootstrap failed"; }
echo "test-container: bootstrapped in $((SECONDS - start)) s"

# The image's apt sources are the host's (the release, its updates and
# security updates, as in Debian's container images).
if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
  rm -f "$target/etc/apt/sources.list"
  cp /etc/apt/sources.list.d/*.sources "$target/etc/apt/sources.list.d/"
fi
cp /etc/resolv.conf "$target/etc/resolv.conf"
mount -t proc proc "$target/proc"
mounted=yes
cp "$deb" "$target/tmp/"
in_root() { chroot "$target" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
in_root apt-get update -q >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get update failed"; }
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "/tmp/$(basename "$deb")" >>"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "installing the package failed"; }
echo "test-container: installed $pkg $version and its dependencies:" \
  "$(sed -n 's/^Setting up \([^ :]*\).*/\1/p' "$work/apt.log" | sort | tr '\n' ' ')"

# The Dockerfile's user and working directory.
in_root useradd --uid 10001 --user-group --no-create-home --home-dir /nonexistent \
  --shell /usr/sbin/nologin sketch
mkdir "$target/data"
cp "$root/examples/example.sketch" "$target/data/"
in_root chown -R sketch:sketch /data
[ "$(in_root sketch -version)" = "$("$build/sketch" -version)" ] ||
  fail "the installed program reports another version than the build tree's"
status=0
chroot --userspec=sketch:sketch "$target" /usr/bin/env -i PATH=/usr/bin:/bin \
  sh -c 'cd /data && exec sketch -output out -log-level info example.sketch' \
  2>"$work/container.log" || status=$?
[ "$status" -eq 0 ] || { cat "$work/container.log"; fail "the conversion in the root failed (status $status)"; }

mkdir "$work/host"
cp "$root/examples/example.sketch" "$work/host/"
(cd "$work/host" && "$build/sketch" -output out -log-level info example.sketch 2>"$work/host.log") ||
  fail "the build tree's program failed on the example"
diff -r "$work/host/out" "$target/data/out" || fail "output trees differ"
records() { sed -E 's/"duration":"[^"]*"/"duration":""/' "$1" | sort; }
diff <(records "$work/host.log") <(records "$work/container.log") || fail "log records differ"
echo "test-container passed in $((SECONDS - start)) s:" \
  "$(find "$target/data/out" -type f | wc -l) files identical"
