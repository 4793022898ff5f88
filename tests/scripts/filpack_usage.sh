#!/usr/bin/env bash
# filpack's command line as a new user meets it: bad usage is exit status 2 for every command,
# each command has its own help (COMMAND --help, -h, help COMMAND), filpack alone names every
# command, a mistyped command or option gets a "did you mean", and every help fits 80 columns.
#
#   filpack_usage.sh FILRUN FILPACK
set -uo pipefail
filpack=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
echo data >FILE.TXT
commands="compress expand crc create list test extract help"

# "ARGUMENTS|what standard error says": each exit 2, nothing on standard output.
cases=(
  "|missing command (compress, expand, crc, create, list, test, extract, help)"
  "lst FILE.TXT|unknown command 'lst' (did you mean 'list'?)"
  "compres a b|did you mean 'compress'?"
  "list --jsn FILE.TXT|unknown option '--jsn' for list (did you mean '--json'?)"
  "create --mangel GAME.PAK FILE.TXT|did you mean '--mangle'?"
  "extract -D out FILE.TXT|did you mean '-d'?"
  "compress --dcit 2048 a b|did you mean '--dict'?"
  "--hlep|did you mean '--help'?"
  "help lsit|did you mean 'list'?"
  "list|list needs a packed file"
  "test|test needs a packed file"
  "extract -q|extract needs a packed file"
  "create GAME.PAK|create needs NAME and at least one PATH"
  "create --volume-size|option '--volume-size' needs SIZE"
  "crc|crc needs at least one file name"
  "expand --ascii a b|unknown option '--ascii' for expand"
  "frobnicate|unknown command 'frobnicate' (the commands: "
)
for case in "${cases[@]}"; do
  args=${case%%|*} says=${case#*|}
  status=0
  # shellcheck disable=SC2086
  "$filpack" $args >out 2>err || status=$?
  [ "$status" = 2 ] || fail "'$args': exit status $status, expected 2"
  [ -s out ] && fail "'$args' wrote to standard output: $(cat out)"
  grep -qF "$says" err || fail "'$args' said $(cat err), not $says"
done

# Every form of help: exit 0, on standard output, the command's own, 80 columns at most.
whole=$("$filpack" --help) || fail "--help"
[ "$("$filpack" help)" = "$whole" ] || fail "help is not --help"
for command in $commands; do
  grep -qE "^(Usage:)? +filpack $command( |$)" <<<"$whole" || fail "--help does not name $command"
  [ "$command" = help ] && continue
  own=$("$filpack" "$command" --help) || fail "$command --help: exit status $?"
  [ "$(head -1 <<<"$own")" = "Usage: filpack $command$(sed -n "s/^.*filpack $command//p" <<<"$whole" | head -1)" ] ||
    fail "$command --help begins $(head -1 <<<"$own")"
  [ "$("$filpack" "$command" -h)" = "$own" ] || fail "$command -h is not $command --help"
  [ "$("$filpack" help "$command")" = "$own" ] || fail "help $command is not $command --help"
  [ "$("$filpack" "$command" x y --help)" = "$own" ] || fail "$command with --help last"
done
for args in "" compress create list test extract; do
  # shellcheck disable=SC2086
  "$filpack" $args --help | awk -v a="$args" 'length > 80 { print "FAIL: " a " --help: " $0; bad = 1 } END { exit bad }' ||
    failures=$((failures + 1))
done
# Options before the command are the command's.
"$filpack" --fast compress FILE.TXT FILE.IMP || fail "--fast before compress"
"$filpack" expand FILE.IMP FILE.OUT && cmp -s FILE.TXT FILE.OUT || fail "--fast compress gave another stream"

[ "$failures" = 0 ] && echo "filpack usage as expected"
exit $((failures > 0))
