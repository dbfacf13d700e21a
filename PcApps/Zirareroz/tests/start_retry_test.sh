#!/usr/bin/env bash
# The start test on a program that can never reach its display: it says
# that it starts once more, does so once, and then fails.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/lost" <<'PROGRAM'
#!/bin/sh
echo "could not connect to display :0" >&2
exit 1
PROGRAM
chmod +x "$work/lost"
status=0
"$here/start_test.sh" "$work/lost" /bin/true "$work/picture.png" 2>"$work/said" || status=$?
cat "$work/said"
fail() { echo "start_retry_test: $1" >&2; exit 1; }
[ "$status" != 0 ] || fail "a run that lost its display twice passed"
[ "$(grep -c 'starting once more on a new display' "$work/said")" = 1 ] || fail "the start once more was not told once"
[ "$(grep -c 'could not connect to display' "$work/said")" = 2 ] || fail "the program was not started twice"
grep -q 'lost again on the second start' "$work/said" || fail "the second loss was not told"
