#!/usr/bin/env bash
# filpack with IN and OUT naming one file (the same name, a link, a hard link): a clear error
# naming it, exit 2, and the file as it was. Called with the filrun and filpack paths.
set -euo pipefail
filpack=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

for i in $(seq 1 500); do echo "line $i of the read-me file"; done > README.TXT
"$filpack" compress README.TXT README.CMP || fail "compress"
cp README.TXT plain.keep && cp README.CMP packed.keep
ln -s README.TXT soft.txt && ln README.CMP hard.cmp
for args in "compress README.TXT README.TXT" "compress README.TXT ./soft.txt" \
  "compress --best soft.txt README.TXT" "expand README.CMP README.CMP" \
  "expand hard.cmp README.CMP"; do
  status=0
  # shellcheck disable=SC2086
  "$filpack" $args 2> err || status=$?
  [ "$status" = 2 ] || fail "$args: exit $status instead of 2"
  [ "$(wc -l < err)" = 1 ] && grep -q "same file" err || fail "$args: message $(cat err)"
  in=$(echo "$args" | awk '{print $(NF-1)}')
  grep -qF "$in" err || fail "$args: the message does not name $in"
  cmp -s README.TXT plain.keep && cmp -s README.CMP packed.keep || fail "$args changed the file"
done
[ "$(ls | tr '\n' ' ')" = "README.CMP README.TXT err hard.cmp packed.keep plain.keep soft.txt " ] ||
  fail "files left behind: $(ls | tr '\n' ' ')"
