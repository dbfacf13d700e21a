#!/bin/sh
# The packaged programs as scripts/build configures the release tree: every
# compile of zirareroz and zirareroz-setup carries the flags dpkg-buildflags
# gives with every hardening feature, and their links its linker flags; a
# program built so and stripped passes the check scripts/package makes of
# the programs it ships, one built without them fails it and is told what it
# lacks. Without dpkg-buildflags the test says it was skipped (77).
# build_flags_test.sh <source tree> <scratch folder>
set -eu
src=$1
fail() { echo "build flags test: $*" >&2; exit 1; }
command -v dpkg-buildflags >/dev/null 2>&1 || { echo "build flags test: no dpkg-buildflags" >&2; exit 77; }
cmake=$(command -v cmake)
# A folder of this run's own: the scratch folder is shared with other
# users' runs of the tree (open to all, as /tmp is, where this run makes it).
mkdir -p "$(dirname "$2")"
if mkdir "$2" 2>/dev/null; then chmod 1777 "$2"; fi
tmp=$(mktemp -d "$2/build-flags-test-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin"

# scripts/build's own options for the release tree, heard by a stand-in for
# cmake, then given to the real one for a tree of the test's own.
cat > "$tmp/bin/cmake" <<EOF
#!/bin/sh
[ "\$1" = -S ] && printf '%s\n' "\$@" > '$tmp/configure-args'
exit 0
EOF
chmod 755 "$tmp/bin/cmake"
PATH=$tmp/bin:$PATH "$src/scripts/build" release >/dev/null
[ -s "$tmp/configure-args" ] || fail "scripts/build release did not configure"
set --
previous=
while IFS= read -r argument; do
  [ "$previous" = -B ] && argument=$tmp/tree
  set -- "$@" "$argument"
  previous=$argument
done < "$tmp/configure-args"
"$cmake" "$@" >/dev/null

# The flags as CMake asks for them: from the source folder.
buildflags() { (cd "$src" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
compile_flags="$(buildflags CPPFLAGS) $(buildflags CXXFLAGS)"
link_flags=$(buildflags LDFLAGS)
for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wl,-z,relro -Wl,-z,now; do
  case " $compile_flags $link_flags " in *" $flag "*) ;; *) fail "dpkg-buildflags gives no $flag" ;; esac
done
has_all() {
  for flag in $2; do
    case " $1 " in *" $flag "*) ;; *) return 1 ;; esac
  done
}
for target in zirareroz zirareroz-setup; do
  commands=$(ninja -C "$tmp/tree" -t commands "$target")
  compiles=$(echo "$commands" | grep -c ' -c ' || true)
  [ "$compiles" -gt 100 ] || fail "$target: only $compiles compiles"
  echo "$commands" | grep ' -c ' | while IFS= read -r line; do
    has_all "$line" "$compile_flags" || fail "$target: a compile without the flags: $line"
  done
  link=$(echo "$commands" | grep -E -- "-o [^ ]*/$target( |\$)" || true)
  [ -n "$link" ] || fail "$target: no link"
  has_all "$link" "$link_flags" || fail "$target: its link lacks $link_flags: $link"
done

# What such flags make of a program, and what the check says of it.
cat > "$tmp/small.cpp" <<'EOF'
#include <cstdio>
#include <cstring>
int main(int argc, char** argv) {
  char name[64];
  std::strcpy(name, argv[0]);
  std::snprintf(name, sizeof name, "%s %d", argv[0], argc);
  std::puts(name);
  return 0;
}
EOF
# shellcheck disable=SC2086 # lists of flags
c++ $compile_flags -O3 "$tmp/small.cpp" -o "$tmp/hardened" $link_flags
strip --remove-section=.comment --remove-section=.note "$tmp/hardened"
"$src/scripts/check-release-binaries" "$tmp/hardened" || fail "a program built with the flags fails the check"
c++ -O3 "$tmp/small.cpp" -o "$tmp/plain"
said=$("$src/scripts/check-release-binaries" "$tmp/plain" 2>&1) && fail "a program built without the flags passes the check"
for lack in "binding at start" "fortified functions" "a stack protector" stripping; do
  echo "$said" | grep -q "$lack" || fail "the check does not tell that a plain program lacks $lack: $said"
done
echo "build flags test: ok"
