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
[ "$("$filpack" -h)" = "$help" ] || fail "-h is not --help"

# A usage error is one line and where to find more, not the whole usage.
for args in "compress only-one" "bogus" "--frobnicate" "crc" "expand --ascii a b"; do
  status=0
  # shellcheck disable=SC2086
  "$filpack" $args > out 2> err || status=$?
  [ $status = 2 ] || fail "usage '$args': exit status $status"
  [ ! -s out ] || fail "usage '$args': wrote to standard output"
  [ "$(wc -l < err)" = 2 ] && grep -qE "^Try 'filpack ([a-z]+ )?--help'\.$" err ||
    fail "usage '$args': $(cat err)"
done

# "-" is standard input and standard output, for every command.
"$filpack" compress - - < text.txt > packed.std || fail "compress - -"
"$filpack" expand packed.std back && cmp -s back text.txt || fail "compress to - round trip"
"$filpack" expand - - < packed.std > back.std && cmp -s back.std text.txt || fail "expand - -"
[ "$("$filpack" crc - < check.dat)" = "CBF43926  -" ] || fail "crc -"
[ "$(ls | grep -c filpack-)" = 0 ] || fail "temporary files left after -: $(ls)"

# The process's own descriptors are written as they are: an appending log keeps its start
# and its inode, and a descriptor is never replaced by a file.
echo "log start" > app.log
inode=$(stat -c %i app.log)
"$filpack" compress text.txt /dev/stdout >> app.log || fail "compress to /dev/stdout"
"$filpack" compress text.txt /proc/self/fd/1 >> app.log || fail "compress to /proc/self/fd/1"
[ "$(head -1 app.log)" = "log start" ] || fail "/dev/stdout: the log lost its start"
[ "$(stat -c %i app.log)" = "$inode" ] || fail "/dev/stdout: the log was replaced"
[ "$(stat -c %s app.log)" = $((10 + 2 * $(stat -c %s packed.std))) ] ||
  fail "/dev/stdout: the log holds $(stat -c %s app.log) bytes"
"$filpack" compress text.txt /dev/null || fail "compress to /dev/null"
[ -c /dev/null ] || fail "/dev/null is no longer a device"
# A file on a file system under /dev/ is created and replaced as anywhere else.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  shm=$(mktemp -d /dev/shm/filpack-test.XXXXXX)
  "$filpack" compress text.txt "$shm/new" || fail "compress to a new file under /dev/shm"
  cmp -s "$shm/new" packed.std || fail "the new file under /dev/shm holds something else"
  inode=$(stat -c %i "$shm/new")
  "$filpack" compress text.txt "$shm/new" && [ "$(stat -c %i "$shm/new")" != "$inode" ] ||
    fail "a file under /dev/shm was not replaced by a complete new one"
  rm -rf "$shm"
fi

# A dangling link as OUT: its target is created and the link kept.
mkdir -p sub
ln -s sub/made.pack dangling
ln -s dangling dangling2
"$filpack" compress text.txt dangling2 || fail "compress through a dangling link"
[ -L dangling ] && [ -L dangling2 ] || fail "a dangling link was replaced"
cmp -s sub/made.pack packed.std || fail "the dangling link's target does not hold the result"

# A terminating signal removes the temporary file; the status is 128 + the signal's number.
for sig in TERM HUP INT; do
  rm -f stalled.pack
  mkfifo feed
  # The codec waits for the rest of its input with the temporary file open. (A background
  # job starts with SIGINT ignored, which filpack keeps; env gives it the default back.)
  env --default-signal=INT "$filpack" compress feed stalled.pack 2> /dev/null & pid=$!
  exec 3> feed
  printf 'some input' >&3
  for _ in $(seq 600); do
    [ "$(ls | grep -c 'stalled.pack.filpack-')" = 1 ] && break
    sleep 0.05
  done
  [ "$(ls | grep -c 'stalled.pack.filpack-')" = 1 ] || fail "SIG$sig: no temporary file to begin with"
  kill -s "$sig" "$pid"
  status=0; wait "$pid" || status=$?
  exec 3>&-
  rm -f feed
  [ $status = $((128 + $(kill -l "$sig"))) ] || fail "SIG$sig: exit status $status"
  [ "$(ls | grep -c filpack-)" = 0 ] || fail "SIG$sig: temporary file left: $(ls)"
  [ ! -e stalled.pack ] || fail "SIG$sig: an incomplete result was left"
done
echo ok
