#!/bin/sh
# The product package as CPack makes it from a build tree: its name, fields
# and files; then dpkg takes it into a temporary root (never the machine's
# own) and removes it again by name.
# package_test.sh <build tree> <scratch folder>
set -eu
build=$1
tmp=$2/package-test
rm -rf "$tmp"
mkdir -p "$tmp"
cd "$build"
cpack -G DEB -B "$tmp/out" >/dev/null
deb=$(ls "$tmp"/out/zirareroz_*.deb)
fail() { echo "package test: $*" >&2; exit 1; }
[ "$(dpkg-deb -f "$deb" Package)" = zirareroz ] || fail "package name"
dpkg-deb -f "$deb" Depends | grep -q 'sox' || fail "no dependency on sox"
list=$(dpkg-deb -c "$deb")
for f in ./opt/Daviza/Zirareroz/zirareroz ./opt/Daviza/Zirareroz/zirareroz.html; do
  echo "$list" | grep -q " $f\$" || fail "missing $f"
done
echo "$list" | grep -q 'root/root' || fail "files not owned by root"

root=$tmp/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
: > "$root/var/lib/dpkg/status"
dpkg() { PATH=/usr/sbin:/sbin:$PATH command dpkg --root="$root" --force-not-root --log=/dev/null "$@" >/dev/null; }
# The temporary root holds none of the libraries the program depends on.
dpkg --force-depends --install "$deb"
[ -x "$root/opt/Daviza/Zirareroz/zirareroz" ] || fail "program not installed"
dpkg --remove zirareroz
[ ! -e "$root/opt/Daviza/Zirareroz/zirareroz" ] || fail "program not removed"
echo "package test: $(basename "$deb") ok"
