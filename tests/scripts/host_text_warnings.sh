#!/usr/bin/env bash
# Scripts and boot files written with host conventions (LF line ends, a UTF-8 byte-order
# mark) run as DOS reads them, with one warning on standard error that names the file (its DOS
# and its host name) and says what was found and how to fix it; DOS-made files give none.
# Under --strict a warning ends the run with exit status 6 before anything is changed.
#
#   host_text_warnings.sh FILRUN FILPACK
set -uo pipefail
filrun=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# run NAME SCRIPT-BYTES AUTOEXEC-BYTES CONFIG-BYTES EXPECTED-STDERR-LINES...  (printf formats;
# "-" for a boot file that does not exist). $opts are further options, $rc the exit status
# expected; a line without "filrun: " at its start is a warning.
opts=()
rc=0
run() {
  local name=$1 script=$2 autoexec=$3 config=$4
  shift 4
  rm -rf "$work/a" "$work/c"
  mkdir -p "$work/a" "$work/c"
  printf "$script" >"$work/a/INSTALL.FIL"
  printf 'END\r\n' >"$work/a/NEXT.FIL"
  printf 'SET.PATH C:\\\\LF\r\nEND\r\n' >"$work/a/CRLF.FIL"
  printf 'SET.PATH C:\\\\LF\nEND\n' >"$work/a/LF.FIL"
  [ "$autoexec" != - ] && printf "$autoexec" >"$work/c/AUTOEXEC.BAT"
  [ "$config" != - ] && printf "$config" >"$work/c/CONFIG.SYS"
  cp -a "$work/c" "$work/c.before"
  "$filrun" --headless --drive "C=$work/c" "${opts[@]}" "$work/a/INSTALL.FIL" >"$work/out" \
    2>"$work/err"
  local status=$?
  local expected=""
  for line in "$@"; do
    [[ $line == filrun:* ]] || line="filrun: warning: $line"
    expected+="$line"$'\n'
  done
  if [ "$status" != "$rc" ]; then
    echo "FAIL $name: exit status $status, expected $rc"
    failures=$((failures + 1))
  fi
  # A run that --strict ended at a warning has changed nothing.
  if [ "$rc" = 6 ] && ! diff -r "$work/c.before" "$work/c" >/dev/null; then
    echo "FAIL $name: drive C: changed"
    failures=$((failures + 1))
  fi
  rm -rf "$work/c.before"
  local got
  # The summary of where the run wrote is not a warning.
  got=$(grep -v "^filrun: wrote " "$work/err"; echo x)
  got=${got%x}
  if [ "$got" != "$expected" ]; then
    echo "FAIL $name: standard error was"
    cat "$work/err"
    echo "expected"
    printf '%s' "$expected"
    failures=$((failures + 1))
  fi
  if grep -q warning "$work/out"; then
    echo "FAIL $name: the warning reached standard output"
    failures=$((failures + 1))
  fi
}

lf="has line ends of LF alone, which DOS does not take for line ends (convert it with unix2dos)"
bom="starts with a UTF-8 byte-order mark, which DOS reads as three characters (save it as CP437 without one)"

run "DOS-made files" 'SET.PATH C:\\X\r\nSET.FILES 30\r\nEND\r\n' 'PATH C:\\DOS\r\n' 'FILES=10\r\n'
run "no boot files yet" 'SET.PATH C:\\X\r\nSET.FILES 30\r\nEND\r\n' - -
script="A:\\INSTALL.FIL ($work/a/INSTALL.FIL)"
# Read as DOS reads them, these scripts are one line that is no command: fatal, status 4.
rc=4
run "LF script" 'END\n' - - "$script $lf"
run "BOM script" '\xEF\xBB\xBFEND\r\n' - - "$script $bom"
run "BOM and LF" '\xEF\xBB\xBFEND\n' - - \
  "$script starts with a UTF-8 byte-order mark, which DOS reads as three characters, and has line ends of LF alone, which DOS does not take for line ends (save it as CP437 without one and convert it with unix2dos)"
run "lone CR lines" 'REM a\rEND\r' - -
rc=0
run "chained LF script" 'SCRIPT A:\\LF.FIL\r\n' 'PATH C:\\DOS\r\n' - "A:\\LF.FIL ($work/a/LF.FIL) $lf"
run "chained by a relative name" 'SCRIPT lf.fil\r\n' 'PATH C:\\DOS\r\n' - \
  "lf.fil ($work/a/LF.FIL) $lf"
run "chained DOS script" 'SCRIPT A:\\CRLF.FIL\r\n' 'PATH C:\\DOS\r\n' -
run "LF AUTOEXEC.BAT" 'SET.PATH C:\\X\r\nEND\r\n' '@ECHO OFF\nPATH C:\\DOS\n' - \
  "C:\\AUTOEXEC.BAT ($work/c/AUTOEXEC.BAT) $lf"
run "LF CONFIG.SYS" 'SET.FILES 30\r\nSET.BUFFERS 20\r\nEND\r\n' - 'FILES=10\nBUFFERS=5\n' \
  "C:\\CONFIG.SYS ($work/c/CONFIG.SYS) $lf"
run "BOM AUTOEXEC.BAT" 'SET.PATH C:\\X\r\nEND\r\n' '\xEF\xBB\xBFPATH C:\\DOS\r\n' - \
  "C:\\AUTOEXEC.BAT ($work/c/AUTOEXEC.BAT) $bom"

# --strict: the first warning ends the run (nothing edited), a clean run is still 0.
strict="filrun: exit status 6: --strict takes a warning for a failure"
opts=(--strict) rc=6
run "strict: LF script" '\x27 a comment\nEND\n' - - "$script $lf" "$strict"
run "strict: chained LF script" 'SCRIPT A:\\LF.FIL\r\n' 'PATH C:\\DOS\r\n' - \
  "A:\\LF.FIL ($work/a/LF.FIL) $lf" "$strict"
run "strict: LF AUTOEXEC.BAT" 'SET.PATH C:\\X\r\nEND\r\n' 'PATH C:\\DOS\n' - \
  "C:\\AUTOEXEC.BAT ($work/c/AUTOEXEC.BAT) $lf" "$strict"
printf 'ENTER ENTER\n' >"$work/two-keys"
opts=(--strict --keys "$work/two-keys") rc=6
run "strict: unused keys" 'END\r\n' - - "filrun: 2 keys were not used" "$strict"
opts=(--strict) rc=0
run "strict: a clean run" 'SET.PATH C:\\X\r\nEND\r\n' 'PATH C:\\DOS\r\n' -
# A run that failed otherwise keeps its own status.
opts=(--strict --keys "$work/two-keys") rc=4
run "strict: a fatal error outranks unused keys" 'BOGUS\r\n' - - "filrun: 2 keys were not used"
opts=() rc=0

# A read-only AUTOEXEC.BAT stays as it is, so every SET.PATH reads it again: still one warning.
rm -rf "$work/a" "$work/c"
mkdir -p "$work/a" "$work/c"
printf 'SET.PATH C:\\X\r\nSET.PATH C:\\Y\r\nEND\r\n' >"$work/a/INSTALL.FIL"
printf 'PATH C:\\DOS\n' >"$work/c/AUTOEXEC.BAT"
"$filrun" --headless --drive "C=$work/c" --write-protect C "$work/a/INSTALL.FIL" >/dev/null \
  2>"$work/err"
if [ "$(grep -c warning "$work/err")" != 1 ]; then
  echo "FAIL repeated reads: standard error was"
  cat "$work/err"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "all host text warning cases passed"
exit $((failures > 0))
