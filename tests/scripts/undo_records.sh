#!/usr/bin/env bash
# Taking a run back when the drive has changed since: a file the user edited after the run is
# left alone and listed (exit status 7) until --force; links planted in the drive after the run
# and hostile manifests (.., absolute places, a copy named by a path, a relative medium) never
# make undo touch anything outside the drive.
#
#   undo_records.sh FILRUN FILPACK
set -uo pipefail
filrun=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state
failures=0
fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}

state() {
  (cd "$1" && find . -printf '%y %m %T@ %s %p -> %l\n' | LC_ALL=C sort &&
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum)
}

# A fresh installation's drives: C: with a file FILE replaces and one DELETE removes, and a
# folder outside every drive that holds what a planted link would lead to.
fresh() {
  rm -rf "$work/a" "$work/c" "$work/outside" "$work/state"
  mkdir -p "$work/a/DATA" "$work/c" "$work/outside"
  printf 'one\r\n' >"$work/a/DATA/ONE.TXT"
  printf 'two\r\n' >"$work/a/DATA/TWO.TXT"
  printf 'old\r\n' >"$work/c/OLD.TXT"
  printf 'gone\r\n' >"$work/c/GONE.TXT"
  printf 'one\r\n' >"$work/outside/ONE.TXT"
  printf 'new\r\n' >"$work/outside/OLD.TXT"
  printf 'MD C:\\GAME\r\nCOPY A:\\DATA\\*.* C:\\GAME 0 0 31\r\nFILE C:\\OLD.TXT\r\n"new"\r\n' \
    >"$work/a/INSTALL.FIL"
  printf 'DELETE C:\\GONE.TXT 0 0 31\r\nEND\r\n' >>"$work/a/INSTALL.FIL"
  state "$work/c" >"$work/c.before"
  state "$work/outside" >"$work/outside.before"
  "$filrun" --headless --drive "C=$work/c" "$work/a/INSTALL.FIL" >/dev/null 2>&1 ||
    fail "the installation did not finish"
  record=$(ls -d "$work"/state/filrun/undo/*)
}

undo() {
  "$filrun" --undo "$@" >"$work/undo.out" 2>&1
}

# ---- A file changed after the run ----
fresh
printf 'edited\r\n' >"$work/c/GAME/ONE.TXT"
undo last
rc=$?
[ "$rc" -eq 7 ] || fail "a changed file: exit status $rc, expected 7"
grep -q 'left C: GAME/ONE.TXT: changed since the run' "$work/undo.out" ||
  fail "a changed file is not listed: $(cat "$work/undo.out")"
[ "$(cat "$work/c/GAME/ONE.TXT")" = $'edited\r' ] || fail "a changed file was touched"
[ ! -e "$work/c/GAME/TWO.TXT" ] || fail "an unchanged file the run made is still there"
[ "$(cat "$work/c/OLD.TXT")" = $'old\r' ] || fail "the replaced file is not back"
[ -f "$work/c/GONE.TXT" ] || fail "the deleted file is not back"
undo last --force
rc=$?
[ "$rc" -eq 0 ] || fail "--force: exit status $rc: $(cat "$work/undo.out")"
state "$work/c" | diff -u "$work/c.before" - || fail "--force: C: is not as before the run"
undo "$record"
[ $? -eq 0 ] || fail "a second undo is not a no-op: $(cat "$work/undo.out")"
undo last
[ $? -eq 1 ] || fail "--undo last found a record not yet taken back: $(cat "$work/undo.out")"
"$filrun" --undo-list >"$work/list" 2>&1
grep -q "INSTALL .* C:  [0-9]* changes  undone" "$work/list" || fail "--undo-list: $(cat "$work/list")"

# ---- Links planted in the drive after the run ----
fresh
rm -rf "$work/c/GAME"
ln -s "$work/outside" "$work/c/GAME"                # a folder that leads out of the drive
rm "$work/c/OLD.TXT"
ln -s "$work/outside/OLD.TXT" "$work/c/OLD.TXT"     # a file that does
undo "$record" --force
state "$work/outside" | diff -u "$work/outside.before" - || fail "planted links: outside touched"
[ "$(readlink "$work/c/GAME")" = "$work/outside" ] || fail "planted links: the folder link went"
[ "$(readlink "$work/c/OLD.TXT")" = "$work/outside/OLD.TXT" ] || fail "planted links: the file link went"
grep -q 'left C: OLD.TXT: a link put there since the run' "$work/undo.out" ||
  fail "planted links: not listed: $(cat "$work/undo.out")"

# ---- Hostile manifests ----
fresh
manifest=$record/manifest
good=$(cat "$manifest")
hostile() {
  local name=$1 line=$2
  printf '%s\n%s\n' "$(head -4 <<<"$good")" "$line" >"$manifest"
  undo "$record"
  local rc=$?
  [ "$rc" -eq 1 ] || fail "$name: exit status $rc, expected 1: $(cat "$work/undo.out")"
  state "$work/outside" | diff -u "$work/outside.before" - >/dev/null || fail "$name: outside touched"
}
hostile "a place with .." "prior C 0 ../outside/ONE.TXT absent"
hostile "a place inside with .." "prior C 0 GAME/../../outside/ONE.TXT absent"
hostile "an absolute place" "prior C 0 %2F${work#/}/outside/ONE.TXT absent"
hostile "a copy named by a path" \
  "prior C 0 OLD.TXT file 5 420 0 0 32 0000000000000000 ../../outside/OLD.TXT"
hostile "a relative medium" "medium D 0 outside"
hostile "a place on a medium not named" "prior E 0 ONE.TXT absent"
grep -q 'a place must be a path inside its drive' "$work/undo.out" ||
  grep -q 'a medium the record does not name' "$work/undo.out" || fail "no reason given"

# ---- A record that would lie on a drive ----
fresh
undo "$record"
XDG_STATE_HOME=$work/c/state "$filrun" --headless --drive "C=$work/c" "$work/a/INSTALL.FIL" \
  >/dev/null 2>"$work/err"
rc=$?
[ "$rc" -eq 2 ] && grep -q 'undo record .* lies on drive C:' "$work/err" ||
  fail "a record on the drive: exit status $rc: $(cat "$work/err")"
state "$work/c" | diff -u "$work/c.before" - || fail "a record on the drive: C: was changed"

echo "$failures failures"
[ "$failures" -eq 0 ]
