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
# The target as the user set it up: a link keeps pointing at the result, a pipe (or a device)
# gets the stream instead of being replaced by a file, a file keeps its mode, and a read-only
# file is not written.
"$filpack" compress text.txt packed || fail "compress for the target checks"
echo old > linked && ln -s linked link
"$filpack" expand packed link || fail "expand through a link"
[ -L link ] && cmp -s text.txt linked || fail "the link was replaced"
mkfifo pipe
# (timeouts: a pipe nobody writes to would block the reader for good)
timeout 30 "$filpack" expand packed pipe & writer=$!
timeout 30 cmp -s text.txt pipe || fail "the pipe did not get the stream"
wait $writer || fail "expand into a pipe"
[ -p pipe ] || fail "the pipe was replaced"
echo old > runnable && chmod 0750 runnable
"$filpack" expand packed runnable || fail "expand over a file"
[ "$(stat -c %a runnable)" = 750 ] || fail "mode $(stat -c %a runnable) instead of 750"
echo keep > locked && chmod 0444 locked
if "$filpack" expand packed locked 2> /dev/null; then fail "a read-only target was written"; fi
[ "$(cat locked)" = keep ] || fail "a read-only target changed"
mkdir folder
if "$filpack" expand packed folder 2> /dev/null; then fail "a directory target succeeded"; fi
[ "$(ls | grep -c filpack-)" = 0 ] || fail "temporary files left: $(ls)"
rm -rf linked link pipe runnable locked folder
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
