#!/usr/bin/env bash
# filpack on host files: round trips in every mode, CRC lines, and failures that leave an
# existing target untouched. Called with the filrun and filpack paths.
set -euo pipefail
filpack=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

head -c 200000 /dev/urandom > random.bin
for i in $(seq 1 3000); do echo "line $i of the read-me file, C:\\GAMES\\DATA"; done > text.txt
for input in random.bin text.txt; do
  for opts in "" "--ascii" "--dict 1024 --best" "--dict=2048 --ascii --best"; do
    # shellcheck disable=SC2086
    "$filpack" compress $opts "$input" packed || fail "compress $opts $input"
    "$filpack" expand packed back || fail "expand $opts $input"
    cmp -s "$input" back || fail "round trip $opts $input"
  done
done
"$filpack" compress text.txt packed || fail "compress with defaults"
[ "$(head -c 2 packed | od -An -tx1 | tr -d ' ')" = "0006" ] || fail "header of the default stream"

printf 123456789 > check.dat
: > empty.dat
[ "$("$filpack" crc check.dat empty.dat)" = "CBF43926  check.dat
00000000  empty.dat" ] || fail "crc lines"

echo keep > target
if "$filpack" expand text.txt target 2> err; then fail "expanding text succeeded"; fi
[ "$(cat target)" = keep ] || fail "failed expand changed the target"
[ "$(wc -l < err)" = 1 ] || fail "error is not one line"
[ "$(ls | tr '\n' ' ')" = "back check.dat empty.dat err packed random.bin target text.txt " ] ||
  fail "files left behind: $(ls | tr '\n' ' ')"
# A user's file that happens to carry a temporary-looking name is never taken over.
echo mine > "packed.filpack-tmp"
"$filpack" compress text.txt packed || fail "compress beside a user file"
[ "$(cat packed.filpack-tmp)" = mine ] || fail "a user file was overwritten"
rm packed.filpack-tmp
status=0; "$filpack" compress only-one 2> /dev/null || status=$?
[ $status = 2 ] || fail "usage error exit status $status"
status=0; "$filpack" crc missing.dat 2> /dev/null || status=$?
[ $status = 1 ] || fail "missing file exit status $status"
if [ -w /dev/full ]; then
  if "$filpack" crc check.dat > /dev/full 2> /dev/null; then fail "crc to a full disk succeeded"; fi
fi
help=$("$filpack" --help) || fail "help exit status"
case $help in *"filpack compress"*) ;; *) fail "help" ;; esac
echo ok
