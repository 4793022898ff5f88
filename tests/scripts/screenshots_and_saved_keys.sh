#!/usr/bin/env bash
# --png pictures beside the snapshots and --png-of for a snapshot file; --save-keys writing
# the keys a run read so that a headless run with them shows the same screens, headless and
# (under tmux) from a terminal run.
#
#   screenshots_and_saved_keys.sh FILRUN FILPACK
set -uo pipefail
filrun=$(realpath "$1")
cases=$(cd "$(dirname "$0")/../e2e" && pwd)
work=$(mktemp -d)
sock="filrun-keys-$$-$RANDOM"
cleanup() {
  command -v tmux >/dev/null 2>&1 && tmux -L "$sock" kill-server >/dev/null 2>&1
  rm -rf "$work" 2>/dev/null || { sleep 0.2; rm -rf "$work"; }
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A fresh copy of an e2e case's installer in $work/NAME/a, drive C: in $work/NAME/c.
take_case() {  # take_case CASE NAME
  rm -rf "${work:?}/$2"
  mkdir -p "$work/$2/a" "$work/$2/c"
  cp -a "$cases/$1/install/." "$work/$2/a/"
}

# ---- Pictures ----
take_case ui_frames_shadow png
"$filrun" --headless --keys "$cases/ui_frames_shadow/keys" --record "$work/png/rec" --png \
  --drive "C=$work/png/c" "$work/png/a/INSTALL.FIL" >"$work/out" 2>&1 || fail "--png run: $(cat "$work/out")"
for txt in "$work/png/rec"/[0-9]*.txt "$work/png/rec/final.txt"; do
  png=${txt%.txt}.png
  [ -f "$png" ] || { fail "no picture beside $(basename "$txt")"; continue; }
  # --png-of draws the same picture from the snapshot file.
  "$filrun" --png-of "$txt" "$work/again.png" || fail "--png-of $(basename "$txt") failed"
  cmp -s "$png" "$work/again.png" || fail "--png-of $(basename "$txt") draws another picture"
done
# A second run into the same folder replaces the pictures of the first.
"$filrun" --headless --keys "$cases/ui_frames_shadow/keys" --record "$work/png/rec" \
  --drive "C=$work/png/c" "$work/png/a/INSTALL.FIL" >/dev/null 2>&1
ls "$work/png/rec"/*.png >/dev/null 2>&1 && fail "pictures of an earlier run stay in the record folder"

# Refusals: exit 2, one message, nothing written.
printf 'not a snapshot\n' >"$work/bad.txt"
printf 'not a font' >"$work/bad.psf"
mkfifo "$work/fifo.psf"  # refused for what it is, never waited on
while IFS='|' read -r args message; do
  # shellcheck disable=SC2086
  out=$(cd "$work" && "$filrun" $args 2>&1)
  rc=$?
  [ $rc -eq 2 ] && grep -qF -- "$message" <<<"$out" ||
    fail "filrun $args: exit $rc, printed '$out'; expected exit 2 and '$message'"
done <<EOF2
--png-of bad.txt out.png|bad.txt:1: a line of characters has fewer than 80
--png-of missing.txt out.png|cannot read snapshot missing.txt: No such file or directory
--png-of png out.png|cannot read snapshot png: Is a directory
--png-of $work/png/rec/final.txt out.png --font bad.psf|font bad.psf cannot be used: it is not a PSF console font
--png-of $work/png/rec/final.txt out.png --font /nonexistent.psf|cannot read font /nonexistent.psf: No such file or directory
--png-of $work/png/rec/final.txt out.png --font fifo.psf|cannot read font fifo.psf: not a regular file
--headless --record rec2 --png --font bad.psf $work/png/a/INSTALL.FIL|font bad.psf cannot be used
--headless --png $work/png/a/INSTALL.FIL|--png needs --record DIR
EOF2
[ -e "$work/out.png" ] && fail "a refused --png-of wrote its picture"
[ -e "$work/rec2" ] && fail "a refused --png run made its record folder"

# ---- The screenshot key: CTRL-F5 (Ctrl-F5 in a terminal) writes the screen as it is, under
# the next free number, into the --record folder or else the current directory; the installer
# never sees the key (the wait still takes the Enter).
mkdir -p "$work/shot/a" "$work/shot/c" "$work/shot/here"
printf 'BACKGROUND 31\r\nWINOPEN 0 0 &H1F\r\n"picture"\r\nWAIT 0 0\r\nEND\r\n' >"$work/shot/a/INSTALL.FIL"
printf 'CTRL-F5 CTRL-F5 ENTER\n' >"$work/shot/keys"
"$filrun" --headless --keys "$work/shot/keys" --record "$work/shot/rec" --png --log "$work/shot/log" \
  --drive "C=$work/shot/c" "$work/shot/a/INSTALL.FIL" >"$work/out" 2>&1 || fail "CTRL-F5 run: $(cat "$work/out")"
grep -q 'not used' "$work/out" && fail "CTRL-F5 reached the installer: $(cat "$work/out")"
cmp -s "$work/shot/rec/filrun-0001.png" "$work/shot/rec/0001.png" ||
  fail "CTRL-F5 does not draw the screen of the wait"
[ -f "$work/shot/rec/filrun-0002.png" ] || fail "the second CTRL-F5 has no picture of its own"
grep -q "^screenshot: $work/shot/rec/filrun-0002.png" "$work/shot/log" || fail "the log lacks the picture"
: >"$work/shot/here/filrun-0001.png"
(cd "$work/shot/here" && "$filrun" --headless --keys "$work/shot/keys" --drive "C=$work/shot/c" \
  "$work/shot/a/INSTALL.FIL" >"$work/out" 2>&1) || fail "CTRL-F5 run without --record: $(cat "$work/out")"
[ ! -s "$work/shot/here/filrun-0001.png" ] || fail "CTRL-F5 wrote over an existing picture"
[ -f "$work/shot/here/filrun-0002.png" ] && [ -f "$work/shot/here/filrun-0003.png" ] ||
  fail "CTRL-F5 without --record: $(ls "$work/shot/here")"

# ---- Saved keys, headless ----
# Each case runs with its key script and --save-keys, then with the saved keys alone: the
# screens must be the same.
for name in ui_input_editing install_path_dialog ui_ask_languages install_drive_dialog; do
  take_case "$name" "$name"
  "$filrun" --headless --keys "$cases/$name/keys" --save-keys "$work/$name.keys" \
    --record "$work/$name.first" --drive "C=$work/$name/c" "$work/$name/a/INSTALL.FIL" \
    >/dev/null 2>&1
  rc=$?
  take_case "$name" "$name"
  "$filrun" --headless --keys "$work/$name.keys" --record "$work/$name.second" \
    --drive "C=$work/$name/c" "$work/$name/a/INSTALL.FIL" >/dev/null 2>"$work/err"
  [ $? -eq $rc ] || fail "$name: the replay ended with another status than $rc: $(cat "$work/err")"
  grep -q "not used" "$work/err" && fail "$name: the replay has keys left over"
  diff -r -x .filrun-record "$work/$name.first" "$work/$name.second" >/dev/null ||
    fail "$name: the replay shows other screens"
done
# One line per script line that read keys: strings for runs of characters, names for the rest.
want_keys='# the keys of a filrun run; replay with filrun --headless --keys FILE
"abcdefghi" BACKSPACE ESC "~äé" 0x7F TAB LEFT F1 "Z" ENTER  # line 6
ENTER  # line 12
ENTER  # line 15'
[ "$(cat "$work/ui_input_editing.keys")" = "$want_keys" ] ||
  fail "saved keys of ui_input_editing:"$'\n'"$(cat "$work/ui_input_editing.keys")"

# ---- Saved keys from a terminal run ----
if command -v tmux >/dev/null 2>&1; then
  unset TMUX
  take_case ui_input_editing term
  tmux -L "$sock" -f /dev/null new-session -d -s t -x 80 -y 25 \
    "env -i PATH='$PATH' HOME='$work' TERM=screen '$filrun' --save-keys '$work/term.keys' \
--record '$work/term/first' --drive 'C=$work/term/c' '$work/term/a/INSTALL.FIL'; \
echo DONE > '$work/term.done'; sleep 60" || fail "cannot start tmux"
  # Typed once the installer waits for its first key (its snapshot is there).
  end=$((SECONDS + 30))
  until [ -f "$work/term/first/0001.txt" ] || ((SECONDS >= end)); do sleep 0.05; done
  tmux -L "$sock" send-keys -t t -l 'Setup'
  tmux -L "$sock" send-keys -t t BSpace Enter Enter Enter
  end=$((SECONDS + 30))
  until [ -f "$work/term.done" ] || ((SECONDS >= end)); do sleep 0.05; done
  if [ -f "$work/term.done" ]; then
    take_case ui_input_editing term2
    "$filrun" --headless --keys "$work/term.keys" --record "$work/term/second" \
      --drive "C=$work/term2/c" "$work/term2/a/INSTALL.FIL" >/dev/null 2>"$work/err" ||
      fail "replay of the terminal run: $(cat "$work/err")"
    diff -r -x .filrun-record -x stdout.txt "$work/term/first" "$work/term/second" >/dev/null ||
      fail "the replay of the terminal run shows other screens"
    grep -q '^"Setup" BACKSPACE ENTER  # line 6$' "$work/term.keys" ||
      fail "saved keys of the terminal run:"$'\n'"$(cat "$work/term.keys")"
  else
    fail "the terminal run did not end"
  fi
fi

[ $failures -eq 0 ]
