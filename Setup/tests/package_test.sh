#!/bin/sh
# The product package as CPack makes it from a build tree: its name, fields
# and files as a desktop user expects them (the program and its settings
# scripts on the PATH, the program in the menu with its own icon, manual
# pages, the licence and changelog, a stripped program); dpkg takes it into a
# temporary root (never the machine's own) and removes it again by name; a
# purge takes away what Setup and the package's commands put beside it, which
# a removal keeps, without sqlite3; lintian finds nothing but the program's
# place under /opt. Without lintian the rest is checked and the
# test then says it was skipped (77).
# package_test.sh <build tree> <scratch folder> <source tree>
set -eu
build=$1
src=$3
# A folder of this run's own: the scratch folder is shared with other
# users' runs of the tree (open to all, as /tmp is, where this run makes it).
mkdir -p "$(dirname "$2")"
if mkdir "$2" 2>/dev/null; then chmod 1777 "$2"; fi
tmp=$(mktemp -d "$2/package-test-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }
# CMake's install script writes its manifest into the build tree, which
# may be another user's: the package is installed through a copy of the
# script that writes it into this run's folder.
stage=$tmp/install
mkdir "$stage"
awk -v from="file(WRITE \"$build/\${CMAKE_INSTALL_MANIFEST}\"" \
    -v to="file(WRITE \"$stage/\${CMAKE_INSTALL_MANIFEST}\"" '
  { at = index($0, from); if (at) { $0 = substr($0, 1, at - 1) to substr($0, at + length(from)); moved++ } print }
  END { exit moved == 1 ? 0 : 1 }' "$build/cmake_install.cmake" > "$stage/cmake_install.cmake" ||
  fail "no write of the install manifest into $build found in its cmake_install.cmake"
cd "$build"
projects=$(sed -n 's/^set(CPACK_INSTALL_CMAKE_PROJECTS "\([^;]*\);\(.*\)")$/\2/p' CPackConfig.cmake)
[ -n "$projects" ] || fail "no project to install named in $build/CPackConfig.cmake"
manifests() { find "$1" -maxdepth 1 -name 'install_manifest*.txt' -printf '%p %T@\n' | sort; }
before=$(manifests "$build")
cpack -G DEB -B "$tmp/out" -D "CPACK_INSTALL_CMAKE_PROJECTS=$stage;$projects" >/dev/null
[ -n "$(manifests "$stage")" ] || fail "the install manifest was not written into the run's own folder"
[ "$(manifests "$build")" = "$before" ] || fail "the install manifest was written into the build tree"
deb=$(ls "$tmp"/out/zirareroz_*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = zirareroz ] || fail "package name"
dpkg-deb -f "$deb" Depends | grep -q 'sox' || fail "no dependency on sox"
dpkg-deb -f "$deb" Depends | grep -q 'python3' || fail "no dependency on python3, which runs the settings scripts"
# The purge needs nothing python3 lacks: a package kept only for it would go
# with apt's autoremove before the purge.
dpkg-deb -f "$deb" Depends | grep -Eq '(^|, )sqlite3( |,|$)' && fail "a dependency on sqlite3, which the purge does not need"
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
# The maintainer scripts run outside the root (it holds no shell), with
# DPKG_ROOT naming it, and find no sqlite3: the purge works without it.
nosqlite=$tmp/no-sqlite3
mkdir -p "$nosqlite"
printf '#!/bin/sh\necho "sqlite3 was run" >&2\nexit 1\n' > "$nosqlite/sqlite3"
chmod 755 "$nosqlite/sqlite3"
# The machine's store is the root's own, whatever store the caller's
# commands use.
dpkg() {
  PATH=$nosqlite:/usr/sbin:/sbin:$PATH DAVIZA_REGISTRY_DIR= command dpkg --root="$root" --force-not-root --force-script-chrootless \
    --log=/dev/null "$@" >/dev/null
}
# The temporary root holds none of the libraries the program depends on.
dpkg --force-depends --install "$deb"
[ -x "$root/opt/Daviza/Zirareroz/zirareroz" ] || fail "program not installed"
[ "$(readlink "$root/usr/bin/zirareroz")" = /opt/Daviza/Zirareroz/zirareroz ] || fail "program link not installed"
# Its configure script began the record of what the product adds beside
# the package, through the module of the product's commands.
[ "$(sqlite3 -batch "$root/etc/Daviza/registry.db" "SELECT count(*) FROM keys WHERE fold = 'added'" 2>&1)" = 1 ] ||
  fail "the package began no record of what it adds"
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

# What Setup puts beside the package: its udev rule, the driver files it
# keeps, a copy of the product it kept, and its values with their keys'
# security records in the settings for every user, and the values the
# package's commands set there for every user, with the record of what they
# added to what the maker's products share, a file's with the SHA-256 of
# what was written (the store's layout written here by hand); with "other",
# what another of the maker's products keeps in the same keys and folders,
# and the maker-wide update key.
u16() { python3 -c 'import sys; print((sys.argv[1] + "\0").encode("utf-16-le").hex())' "$1"; }
sum16() { u16 "$(sha256sum "$1" | cut -d' ' -f1)"; }
setup_leftovers() {
  rules=$root/etc/udev/rules.d
  cache=$root/var/cache/Daviza/USB_Drivers
  mkdir -p "$rules" "$cache/Amd64" "$root/etc/Daviza" "$root/var/cache/Daviza/setup-Ab12Cd"
  echo '# Daviza USB GPS' > "$rules/70-trvxusb.rules"
  echo '# a rule of another package' > "$rules/60-other.rules"
  echo '# Daviza USB GPS' > "$cache/Amd64/trvxusb.sys"
  echo 'a copy' > "$root/var/cache/Daviza/setup-Ab12Cd/zirareroz.deb"
  ids=2f1a:0003
  if [ "${1:-}" = other ]; then
    mkdir -p "$cache/I386"
    echo '# Daviza USB Data Card Programmer' > "$rules/70-trvx0200.rules"
    echo '# Daviza USB Data Card Programmer' > "$cache/I386/trvx0200.sys"
    ids="0b0c:0d0e 2f1a:0003"
  fi
  rm -f "$root/etc/Daviza/registry.db"
  {
    echo "PRAGMA journal_mode = WAL;"
    echo "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name TEXT NOT NULL,"
    echo "  fold TEXT NOT NULL, UNIQUE(parent, fold));"
    echo "CREATE TABLE vals(key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL, type INTEGER NOT NULL,"
    echo "  data BLOB NOT NULL, UNIQUE(key, fold));"
    echo "INSERT INTO keys VALUES(1, 0, '', ''), (2, 1, 'Software', 'software'), (3, 2, 'Daviza', 'daviza'),"
    echo "  (4, 3, 'Zirareroz', 'zirareroz'), (5, 3, 'Applications', 'applications'),"
    echo "  (6, 5, 'Zirareroz', 'zirareroz'), (7, 3, 'Devices', 'devices'), (8, 1, '.KeySecurity', '.keysecurity'),"
    echo "  (9, 8, 'Software', 'software'), (10, 9, 'Daviza', 'daviza'), (11, 10, 'Zirareroz', 'zirareroz'),"
    echo "  (12, 10, 'Applications', 'applications'), (13, 12, 'Zirareroz', 'zirareroz'), (14, 10, 'Devices', 'devices'),"
    echo "  (15, 3, 'Common', 'common'), (16, 15, 'Maps', 'maps'), (17, 4, 'Added', 'added'),"
    echo "  (18, 17, 'MapFolders', 'mapfolders'), (19, 17, 'UsbDeviceIds', 'usbdeviceids'), (20, 17, 'Rules', 'rules'),"
    echo "  (21, 17, 'DriverFiles', 'driverfiles'), (22, 11, 'Added', 'added');"
    echo "INSERT INTO vals VALUES(4, 'InstallDir', 'installdir', 1, X'2F0044000000'),"
    echo "  (6, 'InstallDir', 'installdir', 1, X'2F004F000000'), (7, 'UsbDeviceIds', 'usbdeviceids', 1, X'$(u16 "$ids")'),"
    echo "  (4, 'WebServer', 'webserver', 1, X'77000000'), (4, 'ServerPort', 'serverport', 3, X'901F'),"
    echo "  (16, '/srv/Maps', '/srv/maps', 1, X'0000'), (18, '/srv/Maps', '/srv/maps', 1, X'$(u16 "brought in")'),"
    echo "  (19, '2f1a:0003', '2f1a:0003', 1, X'$(u16 "brought in")'),"
    echo "  (20, '70-trvxusb.rules', '70-trvxusb.rules', 1, X'$(sum16 "$rules/70-trvxusb.rules")'),"
    echo "  (21, 'Amd64/trvxusb.sys', 'amd64/trvxusb.sys', 1, X'$(sum16 "$cache/Amd64/trvxusb.sys")');"
    for k in 10 11 12 13 14 22; do
      echo "INSERT INTO vals VALUES($k, 'Owner', 'owner', 4, X'00000000'), ($k, 'Mode', 'mode', 4, X'04000000');"
    done
    if [ "${1:-}" = other ]; then
      echo "INSERT INTO keys VALUES(30, 3, 'Kirnavel', 'kirnavel');"
      echo "INSERT INTO vals VALUES(30, 'InstallDir', 'installdir', 1, X'2F004B000000'),"
      echo "  (16, '/srv/Kirnavel/Maps', '/srv/kirnavel/maps', 1, X'0000'),"
      echo "  (3, 'UpdatePublicKeyFile', 'updatepublickeyfile', 1, X'$(u16 /etc/Daviza/update.pem)');"
    fi
  } | sqlite3 -batch -bail "$root/etc/Daviza/registry.db" >/dev/null
}
store_rows() { sqlite3 -batch "$root/etc/Daviza/registry.db" "$1" | tr '\n' ' '; }

# A removal keeps them, as it keeps every setting.
setup_leftovers
dpkg --remove zirareroz
[ ! -e "$root/opt/Daviza/Zirareroz/zirareroz" ] || fail "program not removed"
[ ! -L "$root/usr/bin/zirareroz" ] || fail "program link not removed"
[ ! -e "$root/opt/Daviza/Zirareroz" ] || fail "program folder not removed"
[ -e "$root/etc/udev/rules.d/70-trvxusb.rules" ] || fail "removal took the udev rule"
[ -e "$root/var/cache/Daviza/USB_Drivers/Amd64/trvxusb.sys" ] || fail "removal took the driver files"
[ "$(store_rows 'SELECT count(*) FROM vals')" = "22 " ] || fail "removal took settings"
# A purge leaves nothing of Setup's or the commands'; another package's rule stays.
dpkg --purge zirareroz
[ ! -e "$root/etc/udev/rules.d/70-trvxusb.rules" ] || fail "purge left the udev rule"
[ -e "$root/etc/udev/rules.d/60-other.rules" ] || fail "purge took another package's rule"
[ ! -e "$root/var/cache/Daviza" ] || fail "purge left the driver files or a copy: $(find "$root/var/cache/Daviza")"
[ ! -e "$root/etc/Daviza" ] || fail "purge left a store of Setup's values alone: $(ls -A "$root/etc/Daviza")"
# Beside another of the maker's products the store stays with its values,
# its keys and their security record, the map folder it lists, its unit id
# and the maker's update key; its rule and driver file stay, and nothing of
# Setup's or the commands'.
dpkg --force-depends --install "$deb"
setup_leftovers other
dpkg --purge zirareroz
[ "$(store_rows 'SELECT name FROM keys ORDER BY id')" = " Software Daviza Devices .KeySecurity Software Daviza Devices Common Maps Kirnavel " ] ||
  fail "purge left keys: $(store_rows 'SELECT name FROM keys ORDER BY id')"
[ "$(store_rows 'SELECT key, name FROM vals ORDER BY key, name')" = "3|UpdatePublicKeyFile 7|UsbDeviceIds 10|Mode 10|Owner 14|Mode 14|Owner 16|/srv/Kirnavel/Maps 30|InstallDir " ] ||
  fail "purge left values: $(store_rows 'SELECT key, name FROM vals ORDER BY key, name')"
[ "$(store_rows "SELECT hex(data) FROM vals WHERE name = 'UsbDeviceIds'")" = "$(u16 0b0c:0d0e | tr a-f A-F) " ] ||
  fail "purge left unit ids: $(store_rows "SELECT hex(data) FROM vals WHERE name = 'UsbDeviceIds'")"
[ -e "$root/etc/udev/rules.d/70-trvx0200.rules" ] || fail "purge took another product's rule"
[ -e "$root/var/cache/Daviza/USB_Drivers/I386/trvx0200.sys" ] || fail "purge took another product's driver file"
[ "$(cd "$root/var/cache/Daviza" && find . | sort | tr '\n' ' ')" = ". ./USB_Drivers ./USB_Drivers/I386 ./USB_Drivers/I386/trvx0200.sys " ] ||
  fail "purge left in the cache: $(cd "$root/var/cache/Daviza" && find . | sort | tr '\n' ' ')"
[ -z "$(PATH=/usr/sbin:/sbin:$PATH dpkg-query --root="$root" -W -f='${db:Status-Status}' zirareroz 2>/dev/null)" ] ||
  fail "package still known after purge"

if ! command -v lintian >/dev/null 2>&1; then
  echo "package test: $(basename "$deb") ok, lintian not installed" >&2
  exit 77
fi
# The program keeps its place under /opt, as the maker's products have it.
report=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null || true)
rest=$(echo "$report" | grep -v '^$' | grep -v ': dir-or-file-in-opt ' || true)
[ -z "$rest" ] || fail "lintian: $rest"
echo "package test: $(basename "$deb") ok"
