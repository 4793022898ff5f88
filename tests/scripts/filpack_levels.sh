#!/usr/bin/env bash
# filpack's three compression levels: each round-trips, --best is never larger than the default
# and the default never larger than --fast on text; --fast and --best together is bad usage.
# Called with the filrun and filpack paths.
set -euo pipefail
filpack=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

for i in $(seq 1 3000); do echo "line $i of the read-me file, C:\\GAMES\\DATA\\LEVEL$((i % 7))"; done > text.txt
for level in --fast "" --best; do
  # shellcheck disable=SC2086
  "$filpack" compress $level text.txt "packed$level" || fail "compress $level"
  "$filpack" expand "packed$level" back || fail "expand $level"
  cmp -s text.txt back || fail "round trip $level"
done
fast=$(stat -c %s packed--fast) default=$(stat -c %s packed) best=$(stat -c %s packed--best)
[ "$best" -le "$default" ] && [ "$default" -le "$fast" ] ||
  fail "sizes fast $fast, default $default, best $best"
status=0
"$filpack" compress --fast --best text.txt out 2> err || status=$?
[ "$status" = 2 ] && grep -q "exclude each other" err || fail "--fast --best: exit $status"
[ ! -e out ] || fail "--fast --best wrote a file"
status=0
"$filpack" expand --fast packed out 2> err || status=$?
[ "$status" = 2 ] || fail "expand --fast: exit $status"
