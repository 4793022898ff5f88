#!/usr/bin/env bash
# UNPACK's two fatal messages: a packed file missing from the installer's folder, and a first
# volume header that is not one (signature, version above 20, a volume number other than 1,
# fewer than 9 bytes). Version 20 and an empty record list are accepted. Each run must leave
# exactly an empty line and the message on standard output, with exit status 4 (0 where no
# message is expected).
#
#   unpack_fatal.sh FILRUN FILPACK
set -uo pipefail
filrun=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The bytes of GAME.PAK (printf escapes; "none" for no file), then the expected message.
cases=(
  none                                      "Compressed file not found on line 2"
  '\x00Z\x00\x14\x01\x02\x03\x04\x01'       ""
  '\x00Z\x00\x00\x01\x02\x03\x04\x01\x42'   "" # an unknown type ends the records
  '\x00Z\x00\x15\x01\x02\x03\x04\x01'       "Compressed file not valid on line 2"
  '\x00Z\x00\x14\x01\x02\x03\x04\x02'       "Compressed file not valid on line 2"
  '\x00Z\x00\x14\x01\x02\x03\x04\x00'       "Compressed file not valid on line 2"
  '\x01Z\x00\x14\x01\x02\x03\x04\x01'       "Compressed file not valid on line 2"
  '\x00z\x00\x14\x01\x02\x03\x04\x01'       "Compressed file not valid on line 2"
  '\x00Z\x00\x14\x01\x02\x03\x04'           "Compressed file not valid on line 2"
  ''                                        "Compressed file not valid on line 2"
)

failures=0
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  bytes=${cases[i]}
  message=${cases[i + 1]}
  rm -rf "$work/a" "$work/c"
  mkdir -p "$work/a" "$work/c"
  printf "' packed file\r\nUNPACK GAME.PAK 0 0 7 0 0 7\r\nEND\r\n" >"$work/a/INSTALL.FIL"
  # shellcheck disable=SC2059
  [ "$bytes" = none ] || printf "$bytes" >"$work/a/GAME.PAK"
  "$filrun" --headless --drive "C=$work/c" "$work/a/INSTALL.FIL" >"$work/stdout" 2>"$work/stderr"
  rc=$?
  if [ -n "$message" ]; then expected=$(printf '\r\n%s\r\n' "$message" | od -c); else expected=$(printf '' | od -c); fi
  actual=$(od -c <"$work/stdout")
  want_rc=4
  [ -n "$message" ] || want_rc=0
  if [ "$rc" -ne "$want_rc" ] || [ "$actual" != "$expected" ]; then
    echo "FAIL: $bytes"
    echo "  expected: $message (exit $want_rc)"
    echo "  got (exit $rc): $(tr -d '\r' <"$work/stdout" | tr '\n' ' ') $(cat "$work/stderr")"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "all UNPACK fatal errors as expected"
exit $((failures > 0))
