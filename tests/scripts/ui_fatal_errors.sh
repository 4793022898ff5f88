#!/usr/bin/env bash
# The fatal script errors of the UI commands: each script runs headlessly and must leave
# exactly an empty line and the message on standard output, with exit status 4 (0 for the
# case without a message, which ends at END). Scripts are
# written with "|" between lines.
#
#   ui_fatal_errors.sh FILRUN FILPACK
set -uo pipefail
filrun=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

eleven=$(for i in 1 2 3 4 5 6 7 8 9 10 11; do printf 'WINOPEN +1 +1 7|"w%s"|' "$i"; done)
wide=$(printf '"%075d"' 0)
tall=$(for i in $(seq 23); do printf '"%s"|' "$i"; done)

cases=(
  "${eleven}END"                              "Cannot open window on line 21"
  "WINCLOSE"                                  "Cannot close window on line 1"
  "WINOPEN 1 1 7|\"a\"|WINCLOSE|WINCLOSE"     "Cannot close window on line 4"
  "WINMOVE 1 1"                               "Cannot move window on line 1"
  "WINUPDATE 1 1 7|\"x\""                     "Cannot update window on line 1"
  "WINOPEN 0 0 7|END"                         "Window too small on line 1"
  "WINOPEN 0 0 7|\"\"||\"\"|END"              "Window too small on line 1"
  "WINOPEN 0 0 7|${wide}"                     "Window too large on line 1"
  "WINOPEN 0 0 7|${tall}END"                  "Window too large on line 1"
  "BORDER 01"                                 "Syntax error on line 1"
  "BORDER 3"                                  "Syntax error on line 1"
  "SHADOW YES"                                "Syntax error on line 1"
  "TELESCOPE 1"                               "Syntax error on line 1"
  "BEEP ON OFF"                               "Syntax error on line 1"
  "BEEP MAYBE"                                "Syntax error on line 1"
  "PROMPT"                                    "Syntax error on line 1"
  "PROMPT 0"                                  "Syntax error on line 1"
  "WINOPEN 0 0 7|\"x\"|BACKGROUND 1"          "Cannot display background on line 3"
  "INPUT A 8 1 1 7"                           "Cannot input a string on line 1"
  "WINOPEN 0 0 7|\"x\"|INPUT AB 8 +2 +1 7"    "Invalid string on line 3"
  "WINOPEN 0 0 7|\"x\"|INPUT 1 8 +2 +1 7"     "Invalid string on line 3"
  "WINOPEN 0 0 7|\"x\"|INPUT [ 8 +2 +1 7"     "Invalid string on line 3"
  "SHADOW on|TELESCOPE Off|BORDER 0|BEEP on|BEEP|BEEP OFF|PROMPT oFF|END" ""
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
  if [ -n "$message" ]; then expected_rc=4; else expected_rc=0; fi
  actual=$(od -c < "$work/stdout")
  if [ "$rc" -ne "$expected_rc" ] || [ "$actual" != "$expected" ]; then
    echo "FAIL: $script"
    echo "  expected: $message (exit $expected_rc)"
    echo "  got (exit $rc): $(tr -d '\r' < "$work/stdout" | tr '\n' ' ') $(cat "$work/stderr")"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "all fatal errors as expected"
exit $((failures > 0))
