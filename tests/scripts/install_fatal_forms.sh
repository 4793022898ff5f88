#!/usr/bin/env bash
# The fatal script errors of the installation commands: argument counts of DRIVE and PATH,
# drive letters, FILE.DATE's date text (checked before any file is looked at). Each script
# runs headlessly and must leave exactly an empty line and the message on standard output,
# with exit status 4 (0 where no message is expected). Scripts are written with "|" between lines.
#
#   install_fatal_forms.sh FILRUN FILPACK
set -uo pipefail
filrun=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cases=(
  "DRIVE"                                  "Syntax error on line 1"
  "DRIVE C 1"                              "Syntax error on line 1"
  "DRIVE C 1 2 3 4 5 6"                    "Syntax error on line 1"
  "DRIVE C 1 2 3 4 5 6 7 8"                "Syntax error on line 1"
  "DRIVE C 1 2 3 4 5 6 7 8 9"              "Syntax error on line 1"
  "DRIVE C:"                               "Invalid drive on line 1"
  "DRIVE CD"                               "Invalid drive on line 1"
  "DRIVE 5"                                "Invalid drive on line 1"
  "DRIVE C: 0 0 7 7 0 0"                   "Syntax error on line 1"
  "DRIVE c: 0 0 7 7 0 0 7"                 "Invalid drive on line 1"
  "PATH"                                   "Syntax error on line 1"
  "PATH \\A 0 0"                           "Syntax error on line 1"
  "PATH \\A 0 0 7 7 0 0 7 9"               "Syntax error on line 1"
  "FILE.DATE C:\\X 7-4-1990"               "Invalid date on line 1"
  "FILE.DATE C:\\X 07/04/1990"             "Invalid date on line 1"
  "FILE.DATE C:\\X 07-04-90"               "Invalid date on line 1"
  "FILE.DATE C:\\X 07-04-199A"             "Invalid date on line 1"
  "FILE.DATE Q:\\X 07-04-1990x"            "Invalid date on line 1"
  "SPACE 10|FILE.DATE C:\\X 13-45-1990|END" ""
)

failures=0
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  script=${cases[i]}
  message=${cases[i + 1]}
  mkdir -p "$work/a" "$work/c"
  printf '%s\r\n' "$script" | sed 's/|/\r\n/g' > "$work/a/INSTALL.FIL"
  "$filrun" --headless --drive "C=$work/c" "$work/a/INSTALL.FIL" > "$work/stdout" 2> "$work/stderr"
  rc=$?
  if [ -n "$message" ]; then expected=$(printf '\r\n%s\r\n' "$message" | od -c); else expected=$(printf '' | od -c); fi
  actual=$(od -c < "$work/stdout")
  want_rc=4
  [ -n "$message" ] || want_rc=0
  if [ "$rc" -ne "$want_rc" ] || [ "$actual" != "$expected" ]; then
    echo "FAIL: $script"
    echo "  expected: $message (exit $want_rc)"
    echo "  got (exit $rc): $(tr -d '\r' < "$work/stdout" | tr '\n' ' ') $(cat "$work/stderr")"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "all fatal errors as expected"
exit $((failures > 0))
