#!/usr/bin/env bash
# filpack on a terminal: list paints its table, test and extract paint the names of bad
# entries, long work draws a progress line on standard error that is erased at the end; none
# of it with NO_COLOR, TERM=dumb or output to a file or pipe, and never in -s, -q or --json
# output or in what filpack writes.
#
#   filpack_terminal.sh FILRUN FILPACK
set -uo pipefail
filpack=$(realpath "$2")
unset NO_COLOR  # the caller's choice would hide what is tested here

if ! command -v script >/dev/null 2>&1; then
  echo "script is not installed: skipping the terminal test"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

esc=$'\x1b'
has_escape() { LC_ALL=C grep -q "$esc" "$1"; }
# on_pty LOG COMMAND: runs the shell command on a pseudo-terminal; LOG gets what it showed.
on_pty() {
  TERM=${TERM_FOR_TEST:-xterm} script -qec "$2" "$1" </dev/null >/dev/null
}
# The progress line: drawn (CR, a percentage or a count, erase to the end of the line) and
# erased last of all.
drew_progress() { # LOG LABEL
  LC_ALL=C grep -qa $'\r'"$2 .*$esc\\[K" "$1" &&
    [ "$(LC_ALL=C tr -d '\n' <"$1" | sed 's/Script done.*//' | tail -c 4 | od -An -c | tr -d ' ')" = '\r033[K' ]
}

# Work long enough for the progress line: tens of megabytes to compress, on one thread (on
# every core it may end before the first drawing is due).
mkdir -p tree/DATA
seq 1 1200000 >tree/BIG.TXT
seq 1 1000 >tree/DATA/SMALL.TXT
"$filpack" create -z -o piped GAME.PAK tree 2>piped.err || fail "create (piped) failed"
[ -s piped.err ] && fail "create (piped) wrote to standard error: $(cat -v piped.err)"
"$filpack" compress tree/BIG.TXT piped.imp || fail "compress (piped) failed"

# ---- On a terminal ----
on_pty create.log "$filpack create -z -o pty GAME.PAK tree" || fail "create on a terminal failed"
drew_progress create.log create || fail "create drew no progress line: $(cat -v create.log)"
cmp -s piped/GAME.PAK pty/GAME.PAK || fail "create on a terminal packed something else"
on_pty compress.log "$filpack compress -j 1 tree/BIG.TXT pty.imp" || fail "compress on a terminal failed"
drew_progress compress.log compress || fail "compress drew no progress line: $(cat -v compress.log)"
cmp -s piped.imp pty.imp || fail "compress on a terminal wrote something else"

on_pty list.log "$filpack list piped/GAME.PAK"
LC_ALL=C grep -qa "^${esc}\\[1m *Size .*Name${esc}\\[0m" list.log || fail "list: no bold heading: $(cat -v list.log)"
LC_ALL=C grep -qa "^ *[0-9]* *[0-9]* ${esc}\\[36mimploded${esc}\\[0m .* BIG.TXT" list.log ||
  fail "list: the method is not painted: $(cat -v list.log)"
# Colour is off only for a non-empty NO_COLOR.
NO_COLOR='' on_pty list-empty.log "$filpack list piped/GAME.PAK"
has_escape list-empty.log || fail "list with NO_COLOR empty: no colour"

# The output of -s, -q and --json for scripts stays plain on a terminal; the progress line of a
# slow read goes to standard error and is never mixed into them. A FIFO that stalls makes the
# read slow.
"$filpack" list -s piped/GAME.PAK >names.want
for form in "test -s" "extract -s -d x1" "test -q" "list --json" "list -s" "list -q"; do
  mkfifo slow.pak
  { head -c 20000 piped/GAME.PAK; sleep 0.3; tail -c +20001 piped/GAME.PAK; } >slow.pak &
  on_pty slow.log "$filpack $form slow.pak >slow.out" || fail "$form on a terminal failed"
  wait
  rm -f slow.pak
  has_escape slow.out && fail "$form: escapes in its output: $(cat -v slow.out)"
  case $form in
  "list --json") grep -q '"name": "DATA\\\\SMALL.TXT"' slow.out || fail "list --json gave $(cat slow.out)" ;;
  "test -q") [ -s slow.out ] && fail "test -q printed $(cat slow.out)" ;;
  "list -q") grep -q ' DATA\\SMALL.TXT$' slow.out || fail "list -q gave $(cat slow.out)" ;;
  *) cmp -s names.want slow.out || fail "$form gave $(cat -v slow.out)" ;;
  esac
  case $form in
  test* | extract*) drew_progress slow.log "${form%% *}" || fail "$form drew no progress line: $(cat -v slow.log)" ;;
  *) has_escape slow.log && fail "$form: escapes on the terminal: $(cat -v slow.log)" ;;
  esac
done
# The same with standard output on the terminal too (list draws no progress line).
for form in "list -q" "list -s" "list --json"; do
  on_pty plain.log "$filpack $form piped/GAME.PAK"
  grep -qF SMALL.TXT plain.log || fail "$form on a terminal showed $(cat -v plain.log)"
  has_escape plain.log && fail "$form on a terminal: escapes: $(cat -v plain.log)"
done
cmp -s tree/DATA/SMALL.TXT x1/DATA/SMALL.TXT || fail "extract on a terminal: the file did not come back"

# A signal that ends filpack takes the progress line off the screen too (and the temporary).
mkfifo slow.in
(head -c 1000000 tree/BIG.TXT; sleep 0.3; head -c 1000000 tree/BIG.TXT; exec sleep 5) >slow.in &
feeder=$!
on_pty signal.log "$filpack compress slow.in slow.imp & p=\$!; sleep 0.8; kill \$p; wait \$p"
kill "$feeder" 2>/dev/null
wait
drew_progress signal.log compress || fail "SIGTERM left the progress line: $(cat -v signal.log)"
ls slow.imp* >/dev/null 2>&1 && fail "SIGTERM left $(ls slow.imp*)"

# test's verdicts on a terminal, and the name of a bad entry in red on standard error.
mkdir bad
printf 'hello, world\n' >bad/HELLO.TXT
"$filpack" create -o bad BAD.PAK bad/HELLO.TXT
offset=$(LC_ALL=C grep -boa 'hello, world' bad/BAD.PAK | cut -d: -f1)
printf 'j' | dd of=bad/BAD.PAK bs=1 seek="$offset" conv=notrunc status=none
on_pty bad.log "$filpack test piped/GAME.PAK"
LC_ALL=C grep -qa "^BIG.TXT .* ${esc}\\[32mok${esc}\\[0m" bad.log || fail "test: no green ok: $(cat -v bad.log)"
on_pty bad.log "$filpack test -q bad/BAD.PAK"
LC_ALL=C grep -qa "^filpack: ${esc}\\[1;31mHELLO.TXT${esc}\\[0m: CRC" bad.log ||
  fail "test: the bad entry is not painted: $(cat -v bad.log)"
on_pty bad.log "$filpack extract -q -d x2 bad/BAD.PAK"
LC_ALL=C grep -qa "^filpack: ${esc}\\[1;31mHELLO.TXT${esc}\\[0m: CRC" bad.log ||
  fail "extract: the bad entry is not painted: $(cat -v bad.log)"

# ---- Not a terminal, or told no ----
# "COMMAND|what it shows" (creating and compressing show nothing but progress).
commands=("list piped/GAME.PAK|Name" "test bad/BAD.PAK|HELLO.TXT: CRC"
  "extract -d x3 bad/BAD.PAK|HELLO.TXT: CRC" "create -z -o none GAME.PAK tree|"
  "compress tree/BIG.TXT none.imp|")
for setting in "NO_COLOR=1" "TERM_FOR_TEST=dumb"; do
  for case in "${commands[@]}"; do
    command=${case%|*} shows=${case#*|}
    env "$setting" bash -c "$(declare -f on_pty); on_pty plain.log '$filpack $command'"
    [ -z "$shows" ] || grep -qF "$shows" plain.log || fail "$setting $command: no '$shows'"
    has_escape plain.log && fail "$setting $command: escapes: $(cat -v plain.log)"
  done
done
# To a pipe and a file: the exact bytes of the text, on either stream.
for case in "${commands[@]}"; do
  command=${case%|*}
  # shellcheck disable=SC2086
  "$filpack" $command 2>&1 | cat >plain.out
  has_escape plain.out && fail "$command through a pipe: escapes: $(cat -v plain.out)"
done
cmp -s none/GAME.PAK piped/GAME.PAK || fail "create without a terminal packed something else"

[ "$failures" = 0 ] || exit 1
echo "filpack on a terminal: all passed"
