#!/usr/bin/env bash
# filpack create, list, test and extract: trees come back byte for byte with their dates, in
# one volume and in many; damaged input (1), bad usage (2) and a failed write (3) give their exit statuses;
# a bad entry is named and the others still handled; extraction never writes through a link.
#
#   filpack_container.sh FILRUN FILPACK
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
expect_status() { # WANT COMMAND...
  local want=$1
  shift
  "$@" >out 2>err
  local rc=$?
  [ "$rc" = "$want" ] || fail "$* exited $rc, expected $want: $(cat err)"
}

mkdir -p tree/DATA/SUB tree/DOCS
seq 1 20000 >tree/README.TXT
head -c 100000 /dev/urandom >tree/DATA/RANDOM.BIN
seq 5 3000 >tree/DATA/SUB/LEVELS.DAT
: >tree/DOCS/EMPTY.TXT
touch -d '1992-05-06 07:08:10' tree/README.TXT tree/DATA/SUB/LEVELS.DAT

for form in "-o one" "-z -o onez" "--volume-size 20K -o many" "-z --best --volume-size 1440K -o big"; do
  # shellcheck disable=SC2086
  set -- $form
  dir=${*: -1}
  expect_status 0 "$filpack" create "$@" GAME.PAK tree
  first=$dir/GAME.PAK
  [ -f "$first" ] || first=$dir/DISK1/GAME.PAK
  expect_status 0 "$filpack" test -q "$first"
  [ -s out ] && fail "test -q printed $(cat out)"
  expect_status 0 "$filpack" extract -q -d "x-$dir" "$first"
  diff -r tree "x-$dir" >/dev/null || fail "$form: the tree did not come back"
  [ "$(stat -c %Y "x-$dir/README.TXT")" = "$(stat -c %Y tree/README.TXT)" ] ||
    fail "$form: the date did not come back"
  expect_status 0 "$filpack" list -s "$first"
  [ "$(cat out)" = "$(printf 'README.TXT\nDATA\\RANDOM.BIN\nDATA\\SUB\\LEVELS.DAT\nDOCS\\EMPTY.TXT')" ] ||
    fail "$form: list -s gave $(cat out)"
done
[ -f many/DISK6/GAME.PAK ] || fail "20K volumes: expected at least six"
for v in many/DISK*/GAME.PAK; do
  [ "$(stat -c %s "$v")" -le 20480 ] || fail "$v is larger than 20K"
done

# The table fits 80 columns, the name last, and ends with the totals.
expect_status 0 "$filpack" list onez/GAME.PAK
awk 'length > 80 { exit 1 }' out || fail "list is wider than 80 columns: $(cat out)"
[ "$(head -1 out | tr -s ' ')" = " Size Packed Method Date CRC Name" ] || fail "list heading $(head -1 out)"
grep -qE '^ +108894 +[0-9]+ imploded 1992-05-06 07:08:10 [0-9A-F]{8} README.TXT$' out ||
  fail "list row: $(cat out)"
read -r total packed ratio entries word <<<"$(tail -1 out)"
[ "$total" = $((108894 + 100000 + $(stat -c %s tree/DATA/SUB/LEVELS.DAT))) ] && [ "$entries $word" = "4 entries" ] &&
  [ "$ratio" = "$(awk -v p="$packed" -v t="$total" 'BEGIN { printf "%.1f%%", p * 100 / t }')" ] ||
  fail "list totals: $(tail -1 out)"
[ "$(sed -n '2,5p' out | awk '{ s += $2 } END { print s }')" = "$packed" ] || fail "packed total $packed"

# Patterns, case-insensitive, in order; JSON Lines: one object a line.
expect_status 0 "$filpack" list -s --include 'data\*' --exclude '*.bin' one/GAME.PAK
[ "$(cat out)" = 'DATA\SUB\LEVELS.DAT' ] || fail "patterns gave $(cat out)"
expect_status 0 "$filpack" list --json --include README.TXT onez/GAME.PAK
grep -q '"name": "README.TXT", "size": 108894, .*"method": "imploded", "date": "1992-05-06 07:08:10"' out ||
  fail "list --json gave $(cat out)"
expect_status 0 "$filpack" list --json onez/GAME.PAK
python3 -c 'import json, sys
lines = open("out").read().splitlines()
assert len(lines) == 4 and all(isinstance(json.loads(l), dict) for l in lines)' ||
  fail "list --json is not one object a line: $(cat out)"

# A date beyond DOS's range is its last moment, as the installer's drives show it.
mkdir -p late && echo late >late/LATE.TXT && touch -d '2110-03-04 05:06:07' late/LATE.TXT
expect_status 0 "$filpack" create -o late GAME.PAK late/LATE.TXT
expect_status 0 "$filpack" list late/GAME.PAK
grep -q '2107-12-31 23:59:58' out || fail "a date after 2107: $(cat out)"

# A CRC changed in the container: test and extract name the entry, handle the rest, exit 2.
python3 - <<'PY'
data = bytearray(open("one/GAME.PAK", "rb").read())
at = data.index(b"RANDOM.BIN") + 10 + 8
data[at] ^= 0xFF
open("bad.pak", "wb").write(data)
PY
expect_status 1 "$filpack" test bad.pak
grep -q 'DATA\\RANDOM.BIN' err || fail "test did not name the bad entry: $(cat err)"
grep -q 'LEVELS.DAT' out || fail "test stopped at the bad entry"
# Every entry on standard output with its result, the bad one too: a report is complete.
[ "$(awk '{ print $1, $2 }' out)" = "$(printf 'README.TXT ok\nDATA\\RANDOM.BIN bad:\nDATA\\SUB\\LEVELS.DAT ok\nDOCS\\EMPTY.TXT ok')" ] ||
  fail "test's report: $(cat out)"
expect_status 1 "$filpack" test -q bad.pak
[ "$(cat out)" = "$(grep 'bad:' <<<"$(awk 1 out)")" ] && grep -q '^DATA\\RANDOM.BIN .*bad: CRC' out ||
  fail "test -q: $(cat out)"
expect_status 1 "$filpack" extract -q -d x-bad bad.pak
[ -f x-bad/DATA/SUB/LEVELS.DAT ] && [ ! -e x-bad/DATA/RANDOM.BIN ] ||
  fail "extract of a bad container: $(find x-bad)"
# Cut short, not a packed file, a missing continuation volume.
head -c 5000 one/GAME.PAK >cut.pak
expect_status 1 "$filpack" test cut.pak
expect_status 1 "$filpack" list tree/README.TXT
[ -s out ] && fail "list of a file that is no packed file printed $(cat out)"
expect_status 1 "$filpack" list tree
grep -q 'tree: Is a directory' err || fail "list of a directory: $(cat err)"
[ -s out ] && fail "list of a directory printed $(cat out)"
# A FIFO where a volume is looked for is refused, never waited on.
mkdir -p fifo && cp -r many/DISK1 many/DISK3 fifo/ && mkdir fifo/DISK2 && mkfifo fifo/DISK2/GAME.PAK
for command in list test "extract -d x-fifo"; do
  # shellcheck disable=SC2086
  expect_status 1 timeout 10 "$filpack" $command fifo/DISK1/GAME.PAK
  grep -q 'DISK2/GAME.PAK: not a regular file' err || fail "$command with a FIFO volume: $(cat err)"
done
mkdir -p gap && cp -r many/DISK1 many/DISK2 gap/
expect_status 1 "$filpack" test gap/DISK1/GAME.PAK
grep -q 'volume 3' err || fail "a missing volume: $(cat err)"
# Volumes in folders of any stem ending in 1, as the launcher finds diskettes.
mkdir -p ren && cp -r many/DISK1 ren/Game1 && for d in many/DISK*; do
  n=${d#many/DISK}
  [ "$n" = 1 ] || cp -r "$d" "ren/game$n"
done
expect_status 0 "$filpack" test -q ren/Game1/GAME.PAK

# Usage.
expect_status 2 "$filpack" list
expect_status 2 "$filpack" test --bogus one/GAME.PAK
expect_status 2 "$filpack" create GAME.PAK
expect_status 2 "$filpack" create --volume-size 1X GAME.PAK tree
expect_status 0 "$filpack" create --volume-size 1G -o g1 GAME.PAK tree/README.TXT
expect_status 2 "$filpack" create --volume-size 64 -o tiny0 GAME.PAK tree/DATA/RANDOM.BIN
grep -q 'more than 255 volumes' err || fail "volume 256: $(cat err)"
# A set that fails on the way leaves the set it would replace as it was, and no temporary.
expect_status 0 "$filpack" create --volume-size 20K -o tiny GAME.PAK tree/README.TXT
cp -r tiny tiny.before
expect_status 2 "$filpack" create --volume-size 64 -o tiny GAME.PAK tree/DATA/RANDOM.BIN
diff -r tiny.before tiny >/dev/null || fail "a failed create changed the set: $(diff -rq tiny.before tiny | head -3)"
[ -z "$(find tiny -name '.filpack-*')" ] || fail "a failed create left $(find tiny -name '.filpack-*' | head -3)"
rm -rf tiny
mkdir -p long && echo x >long/longer-name.text
expect_status 2 "$filpack" create -o l1 GAME.PAK long/longer-name.text
grep -q 'longer-name.text' err || fail "the bad name is not named: $(cat err)"
expect_status 0 "$filpack" create --mangle -o l2 GAME.PAK long
expect_status 0 "$filpack" list -s l2/GAME.PAK
[ "$(cat out)" = 'LONGER~1.TEX' ] || fail "--mangle gave $(cat out)"

# Host names as UNPACK makes them (DOS case folding, CP437 as UTF-8), from a container made
# by hand: "ENTRY NAME (python bytes)|DIRECTORY RECORD|HOST PATH".
names=(
  "b'\\x82T\\x82.TXT'||ÉTÉ.TXT"
  "b'lower.txt'||LOWER.TXT"
  "b'Mixed.Dat'|b'sub\\\\'|SUB/MIXED.DAT"
  "b'\\x87A.TXT'|b'd\\x82j\\\\'|DÉJ/ÇA.TXT"
)
for case in "${names[@]}"; do
  IFS='|' read -r entry directory want <<<"$case"
  python3 - "$entry" "${directory:-b''}" <<'PY'
import struct, sys, zlib
name, directory = eval(sys.argv[1]), eval(sys.argv[2])
body = b"as UNPACK writes it\n"
data = b"\x00\x5a\x00\x14\x01\x02\x03\x04\x01"
if directory:
    data += bytes([100, len(directory)]) + directory
data += bytes([10, len(name)]) + name
data += struct.pack("<IHHIB", len(body), 0x1CA6, 0x38E5, zlib.crc32(body), 0)
data += bytes([20]) + struct.pack("<i", len(body)) + body + bytes([30])
open("names.pak", "wb").write(data)
PY
  rm -rf x-names
  expect_status 0 "$filpack" extract -q -d x-names names.pak
  [ -f "x-names/$want" ] || fail "extract wrote $(cd x-names && find . -type f), not $want"
done
expect_status 0 "$filpack" list --json names.pak
grep -q '"name": "déj\\\\çA.TXT"' out || fail "list --json of CP437 names: $(cat out)"
# A compressed entry with no data block is a bad stream, and nothing is left of it.
python3 - <<'PY'
import struct
data = b"\x00\x5a\x00\x14\x01\x02\x03\x04\x01" + bytes([10, 7]) + b"NIL.TXT"
data += struct.pack("<IHHIB", 5, 0x1CA6, 0x38E5, 0x12345678, 1) + bytes([30])
open("nil.pak", "wb").write(data)
PY
expect_status 1 "$filpack" extract -q -d x-nil nil.pak
[ -z "$(ls -A x-nil)" ] || fail "a compressed entry without data left $(ls -A x-nil)"

# A link in a target's place is replaced, not followed; a directory that cannot be written.
mkdir -p x-link && echo keep >outside && ln -s ../outside x-link/README.TXT
expect_status 0 "$filpack" extract -q -d x-link --include README.TXT one/GAME.PAK
[ "$(cat outside)" = keep ] && [ ! -L x-link/README.TXT ] || fail "extract wrote through a link"
expect_status 3 "$filpack" extract -q -d tree/README.TXT one/GAME.PAK
expect_status 3 "$filpack" create -o tree/README.TXT GAME.PAK tree

[ "$failures" = 0 ] && echo "filpack container commands as expected"
exit $((failures > 0))
