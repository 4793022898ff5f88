#!/usr/bin/env bash
# --cast and --gif: the German demo recorded headlessly gives valid asciicast JSON with times
# that never go back, a cast that replays (asciinema cat in an 80 x 25 tmux pane) to the final
# snapshot, a GIF whose frames, size and palette are as recorded and whose last frame is the
# final picture, and the same two files on every run; a terminal run's cast replays to its
# last screen, also from a larger terminal; outputs where they must not go are refused.
#
#   recordings.sh FILRUN FILPACK
set -uo pipefail
filrun=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
cases=$here/../e2e
demo_dist=$(cd "$(dirname "$filrun")/../.." && pwd)/demo/dist
work=$(mktemp -d)
sock="filrun-rec-$$-$RANDOM"
cleanup() {
  command -v tmux >/dev/null 2>&1 && tmux -L "$sock" kill-server >/dev/null 2>&1
  rm -rf "$work" 2>/dev/null || { sleep 0.2; rm -rf "$work"; }
}
trap cleanup EXIT; [ -n "${KEEP:-}" ] && trap - EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
for tool in asciinema tmux identify compare python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed: skipping"; exit 0; }
done
# ImageMagick's own convert (Debian's name behind the alternative), not some other on PATH.
convert=$(command -v convert-im6.q16 || command -v convert) || { echo "no convert: skipping"; exit 0; }
[ -f "$demo_dist/DISK1/INSTALL.FIL" ] || { echo "no demo diskettes in $demo_dist"; exit 1; }

# The demo's diskettes and a seeded drive C: in $work/NAME.
take_demo() {  # take_demo NAME
  rm -rf "${work:?}/$1"
  mkdir -p "$work/$1/c"
  cp -R "$demo_dist/DISK1" "$demo_dist/DISK2" "$work/$1/"
  cp "$here/../../examples/demo/drive_c/"* "$work/$1/c/"
}
demo_run() {  # demo_run NAME ARGS...  (keys: $keys)
  local name=$1
  shift
  take_demo "$name"
  "$filrun" --headless --drive "C=$work/$name/c" --keys "$keys" "$@" \
    "$work/$name/DISK1/INSTALL.FIL" >"$work/$name.out" 2>&1
}
keys=$cases/demo_german/keys
# The same keys but the last: the run ends waiting in the final window (exit 3), so its final
# screen is a full one, not the cleared screen an installation ends on.
sed '/^ENTER *# the final window/d' "$keys" >"$work/last.keys"
cmp -s "$keys" "$work/last.keys" && { echo "the demo's keys changed: fix the test"; exit 1; }
marker='Weiter mit [Enter]'  # in the final window

# The header and every event line are JSON; times never go back; the header is 80 x 25 with
# the script's name and a TERM. Prints the number of distinct event times (hundredths).
check_cast_json() {  # check_cast_json FILE
  python3 - "$1" <<'EOF'
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
assert lines[-1] == "", "the file does not end in a line break"
header = json.loads(lines[0])
assert header["version"] == 2 and header["width"] == 80 and header["height"] == 25, header
assert header["title"] == "INSTALL.FIL" and header["env"]["TERM"], header
last, times = 0.0, set()
for number, line in enumerate(lines[1:-1], 2):
    event = json.loads(line)
    assert len(event) == 3 and event[1] == "o" and isinstance(event[2], str), (number, line)
    assert event[0] >= last, f"line {number}: {event[0]} after {last}"
    last = event[0]
    times.add(round(event[0] * 100))
print(len(times))
EOF
}

# One session stays, so that the server never ends when a pane is replaced.
tmux -L "$sock" -f /dev/null new-session -d -s keep 'sleep 3600' || { echo "cannot start tmux"; exit 1; }

# Replays a cast in a fresh 80 x 25 pane and prints what the pane shows: its text, or with
# -e its cells' colours too (as tmux keeps them, however they were set).
replay() {  # replay CAST [-e]
  rm -f "$1.done"
  tmux -L "$sock" kill-session -t replay >/dev/null 2>&1
  tmux -L "$sock" -f /dev/null new-session -d -s replay -x 80 -y 25 \
    "env TERM=tmux-256color asciinema cat '$1'; echo REPLAYED >'$1.done'; sleep 600"
  local end=$((SECONDS + 30))
  while [ ! -e "$1.done" ] && ((SECONDS < end)); do sleep 0.05; done
  tmux -L "$sock" capture-pane -p -N ${2:-} -t replay
}

# ---- The German demo, headless ----
demo_run one --record "$work/one.rec" --png --cast "$work/one.cast" --gif "$work/one.gif" ||
  fail "recorded demo run: $(cat "$work/one.out")"
times=$(check_cast_json "$work/one.cast") || fail "the demo's cast is no valid asciicast"
head -25 "$work/one.rec/final.txt" >"$work/one.final"
replay "$work/one.cast" >"$work/one.replayed"
cmp -s "$work/one.final" "$work/one.replayed" ||
  fail "the cast replays to another screen than the final snapshot:
$(diff "$work/one.final" "$work/one.replayed" | head -20)"
keys=$work/last.keys demo_run last --record "$work/last.rec" --png --cast "$work/last.cast" \
  --gif "$work/last.gif"
[ $? -eq 3 ] || fail "the demo without its last key did not end waiting: $(cat "$work/last.out")"
head -25 "$work/last.rec/final.txt" >"$work/last.final"
grep -qF "$marker" "$work/last.final" || fail "the demo's final window is not its final screen"
replay "$work/last.cast" >"$work/last.replayed"
cmp -s "$work/last.final" "$work/last.replayed" ||
  fail "the cast up to the final window replays to another screen than its final snapshot:
$(diff "$work/last.final" "$work/last.replayed" | head -20)"
replay "$work/last.cast" -e >"$work/last.replayed-e"

# The GIF: 720 x 400, the 16 VGA colours, a frame for each moment the cast shows a new screen,
# and its last frame the final picture.
frames=$(identify "$work/one.gif" | wc -l)
[ "$frames" = "$times" ] || fail "the GIF has $frames frames, the cast $times moments"
[ "$frames" -gt 20 ] || fail "only $frames frames in the demo's GIF"
identify -format '%W %H\n' "$work/one.gif" | sort -u | grep -qx '720 400' ||
  fail "GIF canvas: $(identify -format '%W %H\n' "$work/one.gif" | sort -u)"
colours=$(identify -verbose "$work/one.gif[0]" | sed -n 's/^ *Colormap entries: //p')
[ "$colours" = 16 ] || fail "GIF palette has ${colours:-no} entries, not 16"
for name in one last; do
  "$convert" "$work/$name.gif" -coalesce "$work/$name-frame-%03d.png"
  last=$(ls "$work/$name"-frame-*.png | tail -1)
  diff_pixels=$(compare -metric AE "$last" "$work/$name.rec/final.png" null: 2>&1)
  [ "$diff_pixels" = 0 ] || fail "$name: the GIF's last frame differs from final.png in $diff_pixels pixels"
done
size=$(stat -c %s "$work/one.gif")
[ "$size" -lt 1048576 ] || fail "the demo's GIF is $size bytes, 1 MB or more"
# A run's recording leaves no temporary beside it.
ls -A "$work" | grep -q 'filrun-' && fail "a temporary file is left: $(ls -A "$work" | grep filrun-)"

# The same files from a second run, without --record.
demo_run two --cast "$work/two.cast" --gif "$work/two.gif" || fail "second run: $(cat "$work/two.out")"
cmp -s "$work/one.cast" "$work/two.cast" || fail "two runs give different casts"
cmp -s "$work/one.gif" "$work/two.gif" || fail "two runs give different GIFs"
# Recording changes nothing of the run: the same snapshots without it.
demo_run plain --record "$work/plain.rec" || fail "run without recordings: $(cat "$work/plain.out")"
diff -r -x '*.png' "$work/one.rec" "$work/plain.rec" >/dev/null ||
  fail "the snapshots of a recorded run differ from those of a plain one"
# The key delay is the time between the key waits: a longer one, a longer cast.
demo_run slow --cast "$work/slow.cast" --cast-key-delay 2000 || fail "slow run: $(cat "$work/slow.out")"
python3 - "$work/one.cast" "$work/slow.cast" <<'EOF' || fail "--cast-key-delay 2000 did not lengthen the cast by 1.4 s a key"
import json, sys
def end(path):
    return json.loads(open(path, encoding="utf-8").read().split("\n")[-2])[0]
keys = (end(sys.argv[2]) - end(sys.argv[1])) / 1.4
assert keys > 8 and abs(keys - round(keys)) < 0.01, keys
EOF

# ---- Refusals: exit 2, a message, nothing written or emptied ----
take_demo refused
printf 'keep me' >"$work/refused/keep.cast"
ln -s keep.cast "$work/refused/link.cast"
mkdir "$work/refused/dir.cast"
while IFS='|' read -r args message; do
  # shellcheck disable=SC2086
  out=$(cd "$work/refused" && "$filrun" --headless --drive C=c --keys "$cases/demo_german/keys" \
    $args DISK1/INSTALL.FIL 2>&1)
  rc=$?
  [ $rc -eq 2 ] && grep -qF -- "$message" <<<"$out" ||
    fail "filrun $args: exit $rc, printed '$out'; expected exit 2 and '$message'"
done <<EOF2
--cast c/run.cast|cast file c/run.cast lies on drive C:
--gif DISK1/run.gif|GIF file DISK1/run.gif lies on the installer's directory
--cast DISK1/INSTALL.FIL|cast file DISK1/INSTALL.FIL is the installer script
--cast link.cast|cast file link.cast is a symbolic link
--gif dir.cast|GIF file dir.cast is a directory
--cast nowhere/run.cast|cannot write cast file nowhere/run.cast
--cast same.out --gif same.out|is also named for another output
--record rec --cast rec|is also named for another output
--log keep.cast --gif dir.cast|GIF file dir.cast is a directory
--cast-key-delay 100|--cast-key-delay needs --cast FILE or --gif FILE
--cast x.cast --cast-key-delay 60001|expected milliseconds from 0 to 60000
EOF2
[ "$(cat "$work/refused/keep.cast")" = 'keep me' ] || fail "a refused run changed keep.cast"
ls "$work/refused/c" "$work/refused/DISK1" | grep -qE '\.(cast|gif)$' && fail "a refused run wrote a recording"
[ -e "$work/refused/rec" ] && fail "a refused run made its record folder"

# ---- Terminal runs: their casts replay to the screen the terminal showed ----
# The demo's keys but the last, typed by the key script; the user then leaves with Ctrl-].
# What the live 80 x 25 pane shows then (text and colours, cell for cell) is what the
# terminal run's cast and the headless one replay to; from a 100 x 30 terminal, where the
# screen is centred, the cast is the same 80 x 25 screen.
pane_has() { tmux -L "$sock" capture-pane -p -t run | grep -qF -- "$1"; }
# terminal_run COLUMNS ROWS COMMAND: waits for $marker (and at 80 x 25 for the screen in the
# file $whole_screen), runs $before_leaving, leaves with Ctrl-]; the exit status in $ended.
terminal_run() {
  local columns=$1 rows=$2
  shift 2
  rm -f "$work/ended"
  tmux -L "$sock" kill-session -t run >/dev/null 2>&1
  tmux -L "$sock" -f /dev/null new-session -d -s run -x "$columns" -y "$rows" \
    "env TERM=tmux-256color $* ; echo \$? >'$work/ended'; sleep 600"
  local end=$((SECONDS + 60))
  until pane_has "$marker"; do ((SECONDS < end)) || break; sleep 0.05; done
  # The frame may reach the pane in pieces: at 80 x 25, until it shows the whole screen.
  if [ "$columns" = 80 ] && [ "$rows" = 25 ] && [ -n "${whole_screen:-}" ]; then
    until tmux -L "$sock" capture-pane -p -N -t run | cmp -s - "$whole_screen"; do
      ((SECONDS < end)) || break
      sleep 0.05
    done
  fi
  tmux -L "$sock" capture-pane -p -N -e -t run >"$work/live-e"
  ${before_leaving:-}
  tmux -L "$sock" send-keys -t run 'C-]'
  until [ -s "$work/ended" ]; do ((SECONDS < end)) || break; sleep 0.05; done
  ended=$(cat "$work/ended" 2>/dev/null)
}
whole_screen=$work/last.final
for size in "80 25" "100 30"; do
  set -- $size
  take_demo term
  rm -f "$work/term.cast" "$work/term.gif"
  terminal_run "$1" "$2" "'$filrun' --drive 'C=$work/term/c' --keys '$work/last.keys' \
--cast '$work/term.cast' --gif '$work/term.gif' '$work/term/DISK1/INSTALL.FIL'"
  [ "$ended" = 130 ] || { fail "$size: the terminal run did not end by Ctrl-] (status '$ended')"; continue; }
  [ "$1" = 80 ] && cp "$work/live-e" "$work/live80-e"
  check_cast_json "$work/term.cast" >/dev/null || fail "$size: the terminal cast is no valid asciicast"
  grep -q '"timestamp": [0-9]' "$work/term.cast" || fail "$size: the terminal cast has no timestamp"
  grep -qF '"TERM": "tmux-256color"' "$work/term.cast" || fail "$size: the cast names another TERM"
  replay "$work/term.cast" -e >"$work/term.replayed-e"
  cmp -s "$work/live80-e" "$work/term.replayed-e" ||
    fail "$size: the terminal cast replays to another screen than the terminal showed:
$(diff "$work/live80-e" "$work/term.replayed-e" | head -10 | cat -v)"
  "$convert" "$work/term.gif" -coalesce "$work/term-frame-%03d.png"
  last=$(ls "$work"/term-frame-*.png | tail -1)
  [ "$(compare -metric AE "$last" "$work/last.rec/final.png" null: 2>&1)" = 0 ] ||
    fail "$size: the terminal GIF's last frame is not the final window"
  rm -f "$work"/term-frame-*.png
done
cmp -s "$work/live80-e" "$work/last.replayed-e" ||
  fail "the headless cast replays to other cells or colours than the terminal showed:
$(diff "$work/live80-e" "$work/last.replayed-e" | head -10 | cat -v)"

whole_screen=

# The bell: written in both forms, and by a terminal run where the screen is centred.
mkdir -p "$work/bell/a" "$work/bell/c"
printf '%b\r\n' 'WINOPEN 0 0 &H4E' '"ring"' 'BEEP' 'WAIT 1 1' 'END' >"$work/bell/a/INSTALL.FIL"
printf 'ENTER\n' >"$work/bell/keys"
"$filrun" --headless --drive "C=$work/bell/c" --keys "$work/bell/keys" \
  --cast "$work/bell/headless.cast" "$work/bell/a/INSTALL.FIL" >/dev/null 2>&1 ||
  fail "headless run with a bell failed"
grep -qF '\u0007' "$work/bell/headless.cast" || fail "the headless cast has no bell"
marker=ring
terminal_run 100 30 "'$filrun' --drive 'C=$work/bell/c' --cast '$work/bell/term.cast' \
'$work/bell/a/INSTALL.FIL'"
grep -qF '\u0007' "$work/bell/term.cast" || fail "the centred terminal run's cast has no bell"

# A recording that cannot be written when the run is over (its folder went away meanwhile)
# is reported, and the exit status is 1.
mkdir "$work/gone"
before_leaving="rm -r $work/gone"
terminal_run 80 25 "'$filrun' --drive 'C=$work/bell/c' --gif '$work/gone/run.gif' \
'$work/bell/a/INSTALL.FIL'"
before_leaving=
[ "$ended" = 1 ] || fail "a GIF that could not be written: exit status '$ended', not 1"
pane_has "cannot write GIF file $work/gone/run.gif" || fail "a GIF that could not be written is not reported"

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "recordings: all checks passed"
