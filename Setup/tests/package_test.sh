#!/bin/sh
# The product package as CPack makes it from a build tree: its name, fields
# and files as a desktop user expects them (the program and its settings
# scripts on the PATH, the program in the menu with its own icon, manual
# pages, the licence and changelog, a stripped program); dpkg takes it into a temporary root (never the
# machine's own) and removes it again by name; lintian finds nothing but the
# program's place under /opt. Without lintian the rest is checked and the
# test then says it was skipped (77).
# package_test.sh <build tree> <scratch folder> <source tree>
set -eu
build=$1
tmp=$2/package-test
src=$3
rm -rf "$tmp"
mkdir -p "$tmp"
cd "$build"
cpack -G DEB -B "$tmp/out" >/dev/null
deb=$(ls "$tmp"/out/zirareroz_*.deb)
fail() { echo "package test: $*" >&2; exit 1; }
[ "$(dpkg-deb -f "$deb" Package)" = zirareroz ] || fail "package name"
dpkg-deb -f "$deb" Depends | grep -q 'sox' || fail "no dependency on sox"
dpkg-deb -f "$deb" Depends | grep -q 'python3' || fail "no dependency on python3, which runs the settings scripts"
# A summary line and a description of several lines below it.
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -ge 3 ] || fail "no extended description"
list=$(dpkg-deb -c "$deb")
for f in ./opt/Daviza/Zirareroz/zirareroz ./opt/Daviza/Zirareroz/zirareroz.html \
         ./usr/share/applications/zirareroz.desktop ./usr/share/icons/hicolor/32x32/apps/zirareroz.png \
         ./usr/share/man/man1/zirareroz.1.gz ./usr/share/doc/zirareroz/copyright \
         ./usr/share/doc/zirareroz/changelog.gz ./opt/Daviza/Zirareroz/settings_store.py; do
  echo "$list" | grep -q " $f\$" || fail "missing $f"
done
echo "$list" | grep -q ' ./usr/bin/zirareroz -> /opt/Daviza/Zirareroz/zirareroz$' || fail "program not on the PATH"
# The README's commands for the settings without a page, each with its manual page.
for script in zirareroz-setting zirareroz-usb-ids; do
  echo "$list" | grep -q "^-rwxr-xr-x .* ./opt/Daviza/Zirareroz/$script\$" || fail "$script not in the package"
  echo "$list" | grep -q " ./usr/bin/$script -> /opt/Daviza/Zirareroz/$script\$" || fail "$script not on the PATH"
  echo "$list" | grep -q " ./usr/share/man/man1/$script.1.gz\$" || fail "no manual page of $script"
done
echo "$list" | grep -q 'root/root' || fail "files not owned by root"
echo "$list" | grep -v ' root/root ' | grep -q . && fail "a file not owned by root"

files=$tmp/files
dpkg-deb -x "$deb" "$files"
readelf -S "$files/opt/Daviza/Zirareroz/zirareroz" | grep -q '\.symtab' && fail "program not stripped"
cmp -s "$files/usr/share/icons/hicolor/32x32/apps/zirareroz.png" "$src/PcApps/Zirareroz/res/ICON/128.png" ||
  fail "icon is not the program's own"
grep -qx 'Exec=zirareroz' "$files/usr/share/applications/zirareroz.desktop" || fail "menu entry does not start the program"
grep -qx 'Icon=zirareroz' "$files/usr/share/applications/zirareroz.desktop" || fail "menu entry without the icon"
grep -qF "$(head -n 1 "$src/Setup/licence.txt")" "$files/usr/share/doc/zirareroz/copyright" || fail "copyright without the licence"
gzip -dc "$files/usr/share/doc/zirareroz/changelog.gz" |
  grep -q "^zirareroz ($(dpkg-deb -f "$deb" Version))" || fail "changelog not of this version"

root=$tmp/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
: > "$root/var/lib/dpkg/status"
dpkg() { PATH=/usr/sbin:/sbin:$PATH command dpkg --root="$root" --force-not-root --log=/dev/null "$@" >/dev/null; }
# The temporary root holds none of the libraries the program depends on.
dpkg --force-depends --install "$deb"
[ -x "$root/opt/Daviza/Zirareroz/zirareroz" ] || fail "program not installed"
[ "$(readlink "$root/usr/bin/zirareroz")" = /opt/Daviza/Zirareroz/zirareroz ] || fail "program link not installed"
# The installed scripts run as they lie, and leave nothing beside themselves.
settings=$tmp/settings
DAVIZA_REGISTRY_DIR=$settings "$root/opt/Daviza/Zirareroz/zirareroz-setting" ShowDebug on || fail "zirareroz-setting does not run"
[ "$(DAVIZA_REGISTRY_DIR=$settings "$root/opt/Daviza/Zirareroz/zirareroz-setting" ShowDebug)" = "ShowDebug: on" ] ||
  fail "zirareroz-setting does not read back what it set"
DAVIZA_REGISTRY_DIR=$settings DAVIZA_UDEV_RULES_DIR=$tmp/rules "$root/opt/Daviza/Zirareroz/zirareroz-usb-ids" d1a5:0c07 ||
  fail "zirareroz-usb-ids does not run"
[ "$(DAVIZA_REGISTRY_DIR=$settings "$root/opt/Daviza/Zirareroz/zirareroz-usb-ids")" = d1a5:0c07 ] ||
  fail "zirareroz-usb-ids does not read back what it set"
[ ! -e "$root/opt/Daviza/Zirareroz/__pycache__" ] || fail "the scripts left compiled copies beside them"
dpkg --remove zirareroz
[ ! -e "$root/opt/Daviza/Zirareroz/zirareroz" ] || fail "program not removed"
[ ! -L "$root/usr/bin/zirareroz" ] || fail "program link not removed"
[ ! -e "$root/opt/Daviza/Zirareroz" ] || fail "program folder not removed"

if ! command -v lintian >/dev/null 2>&1; then
  echo "package test: $(basename "$deb") ok, lintian not installed" >&2
  exit 77
fi
# The program keeps its place under /opt, as the maker's products have it.
report=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null || true)
rest=$(echo "$report" | grep -v '^$' | grep -v ': dir-or-file-in-opt ' || true)
[ -z "$rest" ] || fail "lintian: $rest"
echo "package test: $(basename "$deb") ok"
