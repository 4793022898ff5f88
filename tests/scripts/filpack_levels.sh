#!/usr/bin/env bash
# filpack's three compression levels: each round-trips, --best is never larger than the default
# and the default never larger than --fast on text; --fast and --best together is bad usage.
# -j: the same bytes from compress and from create -z on any number of threads.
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

# Several pieces (half a megabyte each) and several files, on 1, 2, 3 and 8 threads.
mkdir tree
for i in $(seq 1 12); do
  for k in $(seq 1 $((i * 300))); do echo "file $i line $k: SET PATH=C:\\GAMES\\LEVEL$((k % 13))"; done > "tree/FILE$i.TXT"
done
cat tree/* tree/* > big.txt
for j in 1 2 3 8; do
  "$filpack" compress -j "$j" big.txt "big.$j" || fail "compress -j $j"
  "$filpack" create -z -j$j -o "set$j" GAME.PAK tree || fail "create -j $j"
done
"$filpack" expand big.1 back && cmp -s big.txt back || fail "-j 1 round trip"
for j in 2 3 8; do
  cmp -s big.1 "big.$j" || fail "compress -j $j differs from -j 1"
  cmp -s set1/GAME.PAK "set$j/GAME.PAK" || fail "create -j $j differs from -j 1"
done
"$filpack" test -q set8/GAME.PAK || fail "test of the -j 8 set"
for bad in 0 x 1000 ""; do
  status=0
  "$filpack" compress -j "$bad" big.txt out 2> err || status=$?
  [ "$status" = 2 ] || fail "-j '$bad': exit $status"
done
status=0
"$filpack" expand -j 2 big.1 out 2> err || status=$?
[ "$status" = 2 ] || fail "expand -j: exit $status"
