#!/usr/bin/env bash
# Drives filrun's terminal backend inside a detached 80 x 25 tmux pane: the screen the pane
# shows must be the one a headless run records (glyphs, cursor), in the PC's colours, keys
# must decode whole, break keys must do nothing, and the shell's terminal must come back
# intact after END, after a fatal error and after a fatal signal.
#
#   terminal_tmux.sh FILRUN FILPACK
set -uo pipefail
filrun=$(realpath "$1")

if ! command -v tmux >/dev/null 2>&1; then
  echo "tmux is not installed: skipping the terminal backend test"
  exit 0
fi

unset TMUX  # our own server, even when the tests run inside tmux
work=$(mktemp -d)
sock="filrun-test-$$-$RANDOM"
cleanup() {
  tmux -L "$sock" kill-server >/dev/null 2>&1
  # The pane's shell may still be writing its history as it goes.
  rm -rf "$work" 2>/dev/null || { sleep 0.2; rm -rf "$work"; }
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

tm() { tmux -L "$sock" "$@"; }
pane_text() { tm capture-pane -p -N -t t; }
pane_escapes() { tm capture-pane -p -e -t t; }
pane_info() { tm display-message -p -t t "$1"; }
screen_has() { pane_text | grep -qF -- "$1"; }
screen_lacks() { ! screen_has "$1"; }
screen_shows() { pane_text | cmp -s - "$1"; }  # screen_shows FILE
escapes_have() { pane_escapes | grep -q -- "$1"; }
# An SGR with the parameter 5 (not merely a colour ending in 5) on the line with the text.
shown_blinking() { pane_escapes | grep -F -- "$1" | grep -qE $'\e\\[([0-9;]*;)?5[;m]'; }
pane_is() { [ "$(pane_info "$1")" = "$2" ]; }  # pane_is FORMAT VALUE
on_main_screen() { pane_is '#{alternate_on}' 0; }

# Polls a condition; true as soon as it holds. A frame reaches the pane in pieces, so every
# check of what the pane shows polls. The limit is generous: the suite runs in parallel, also
# under the sanitizers, on small machines.
wait_until() {
  local end=$((SECONDS + 30))
  while ((SECONDS < end)); do
    "$@" && return 0
    sleep 0.05
  done
  "$@"
}

term=screen
for candidate in tmux-256color screen-256color; do
  if infocmp "$candidate" >/dev/null 2>&1; then
    term=$candidate
    break
  fi
done

# One shell in the pane, with a prompt we can find and no core files.
tm -f /dev/null new-session -d -s t -x 80 -y 25 \
  "env -i PATH='$PATH' HOME='$work' TERM=$term PS1='READY\$ ' bash --norc --noprofile -i" ||
  { echo "cannot start tmux"; exit 1; }
wait_until screen_has 'READY$' || { echo "the shell in tmux did not start"; exit 1; }
run_in_shell() {
  tm send-keys -t t -l "$1"
  tm send-keys -t t Enter
}
run_in_shell "ulimit -c 0; cd '$work'; stty -g > stty.before; clear"

# The installer in DOS bytes (code page 437).
make_installer() {  # make_installer NAME LINES...
  local dir=$work/$1
  shift
  mkdir -p "$dir/a" "$dir/c"
  local line
  : >"$dir/a/INSTALL.FIL"
  for line in "$@"; do printf '%b\r\n' "$line" >>"$dir/a/INSTALL.FIL"; done
}

# A run's exit status shows as DONEn-rc=N once it has ended, n counting the runs: the status
# an earlier run left on the screen must not pass for this one's before the pane is cleared
# (the typed command line itself only contains "DONE""n-rc=").
run=0
done_echo() { echo "echo \"DONE\"\"$run-rc=\$?\""; }

# Runs filrun in the pane.
start_filrun() {  # start_filrun NAME ENV...
  local name=$1
  shift
  run=$((run + 1))
  run_in_shell "clear; $* sh -c 'echo \$\$ > $name.pid; exec \"\$0\" \"\$@\"' '$filrun' \
--drive 'C=$work/$name/c' '$work/$name/a/INSTALL.FIL'; $(done_echo)"
}

# After an ending: shell back on the main screen, cursor visible, tty modes as before.
check_restored() {  # check_restored WHAT EXPECTED_RC
  local what=$1
  if ! wait_until screen_has "DONE$run-rc=$2"; then
    fail "$what: no exit status $2 on the shell's screen"
    pane_text | sed 's/^/  | /'
    return
  fi
  # The restore precedes the shell's output, so the pane has it by now.
  on_main_screen || fail "$what: still on the alternate screen"
  pane_is '#{cursor_flag}' 1 || fail "$what: cursor left hidden"
  # The pane's colours must be the defaults again: an SGR left behind shows on the prompt.
  if pane_escapes | grep -F 'READY$' | tail -1 | grep -q $'\e\\[[0-9;]*[1-9][0-9;]*m'; then
    fail "$what: colours not reset at the prompt"
  fi
  run_in_shell "stty -g > stty.after; cmp -s stty.before stty.after && echo STTY\"-SAME\""
  wait_until screen_has "STTY-SAME" || fail "$what: terminal modes not restored"
}

# ---- 1. A window over a background: glyphs, colours, cursor, keys -------------------------
make_installer screens \
  'BACKGROUND 31' \
  'SHADOW ON' \
  'WINOPEN 0 0 &H4E' \
  '"Gr\x81\xe1e \x84\x94\x81 \x10\x11\x18\x19 \xb0\xb1\xdb"' \
  '"second line"' \
  'WAIT 20 20' \
  'WINOPEN 5 5 &HCE' \
  '"blinking"' \
  'WAIT 7 6' \
  'END'
# What the screen memory holds at the first wait, from a headless run of the same script.
mkdir -p "$work/screens/rec"
printf 'ESC ENTER\n' >"$work/screens/keys"
"$filrun" --headless --drive "C=$work/screens/c" --keys "$work/screens/keys" \
  --record "$work/screens/rec" "$work/screens/a/INSTALL.FIL" >/dev/null 2>&1 ||
  fail "headless run of the screen test failed"

start_filrun screens COLORTERM=truecolor
if wait_until screen_has 'second line'; then
  head -25 "$work/screens/rec/0001.txt" >"$work/screens/expected.txt"
  if ! wait_until screen_shows "$work/screens/expected.txt"; then
    pane_text | diff -u "$work/screens/expected.txt" -
    fail "the terminal does not show the screen memory (glyphs)"
  fi
  pane_is '#{alternate_on}' 1 || fail "not on the alternate screen while running"
  wait_until pane_is '#{cursor_flag} #{cursor_x} #{cursor_y}' "1 19 19" ||
    fail "cursor at the wait: $(pane_info '#{cursor_flag} #{cursor_x} #{cursor_y}'), want 1 19 19"
  # The exact VGA palette: blue background, bright white, the window's yellow on red, and the
  # shadow's light grey on black.
  for sgr in '48;2;0;0;170' '38;2;255;255;255' '38;2;255;255;85' '48;2;170;0;0' \
    '38;2;170;170;170' '48;2;0;0;0'; do
    wait_until escapes_have "$sgr" || fail "colour $sgr not on the screen"
  done
  tm send-keys -t t Escape
  if wait_until screen_has 'blinking'; then
    wait_until shown_blinking "blinking" ||
      fail "attribute bit 7 is not shown as blink"
    wait_until pane_is '#{cursor_x} #{cursor_y}' "6 5" || fail "cursor did not follow MoveCursor"
  else
    fail "Esc alone did not end the wait"
  fi
  tm send-keys -t t Enter
  check_restored "END" 0
  screen_lacks 'second line' || fail "the installer's screen is left on the main screen"
else
  fail "the window never appeared"
  pane_text | sed 's/^/  | /'
fi

# ---- 2. 256 colours: the nearest palette entries ---------------------------------------------
make_installer palette 'BACKGROUND 31' 'WINOPEN 0 0 &H4E' '"palette"' 'WAIT 1 1' 'END'
start_filrun palette COLORTERM=
if wait_until screen_has 'palette'; then
  if [ "$term" != screen ]; then
    for sgr in '48;5;19' '38;5;231' '38;5;227' '48;5;124'; do
      wait_until escapes_have "$sgr" || fail "256 colours: $sgr not on the screen"
    done
  fi
  wait_until pane_is '#{cursor_x} #{cursor_y}' "0 0" || fail "256 colours: cursor misplaced"
  # Too small a terminal shows a notice instead, and the screen comes back when it grows.
  tm resize-window -t t -x 60 -y 20
  wait_until screen_has 'at least 80 x 25' || fail "no notice in a 60 x 20 terminal"
  screen_has '60 x 20' || fail "the notice does not show the size: $(pane_text | head -1)"
  tm resize-window -t t -x 80 -y 25
  wait_until screen_has 'palette' || fail "screen not redrawn after growing back"
  tm send-keys -t t Enter
  check_restored "END (256 colours)" 0
else
  fail "256 colours: the window never appeared"
fi

# ---- 3. Typing: characters and the terminal's Backspace (DEL) reach INPUT; cursor, editing,
# function and break keys decode whole and reach it as nothing (INPUT ignores such keys, so a
# stray Esc or a sequence's leftover characters would show in the field), also when TERM names
# another terminal than the one in use; break keys do not stop filrun.
make_installer typing 'WINOPEN 0 0 &H1F' '"Name:                "' 'INPUT A 12 +8 +1 &H70' \
  'WINUPDATE +2 +1 &H1F' '"[~A]                "' 'WAIT 1 1' 'END'
for typing_term in "$term" xterm-256color linux; do
  infocmp "$typing_term" >/dev/null 2>&1 || continue
  start_filrun typing TERM="$typing_term"
  if wait_until screen_has 'Name:'; then
    tm send-keys -t t Up Down Left Right Home End PPage NPage IC DC F1 F5 F10 C-Up S-F2 \
      C-c C-z 'C-\'
    tm send-keys -t t -l 'Setupx'
    tm send-keys -t t BSpace Enter
    wait_until screen_has '[Setup]' ||
      fail "TERM=$typing_term: typed text did not arrive as typed: $(pane_text | grep -F '[')"
    tm send-keys -t t Enter
    check_restored "END (typing, TERM=$typing_term)" 0
  else
    fail "typing: the window never appeared"
  fi
done

# ---- 3b. A terminal whose description asks for padding delays ($<5> in cup, sgr0, bold):
# the delays are not characters and must never reach the screen.
if infocmp vt100 >/dev/null 2>&1 && infocmp -1 vt100 | grep -qF '$<'; then
  make_installer padded 'WINOPEN 0 0 &H1F' '"padded"' 'WAIT 1 1' 'END'
  start_filrun padded TERM=vt100
  if wait_until screen_has 'padded'; then
    screen_lacks '$<' || fail "TERM=vt100: padding shown as text: $(pane_text | grep -F '$<' | head -1)"
    tm send-keys -t t Enter
    check_restored "END (TERM=vt100)" 0
  else
    fail "TERM=vt100: the window never appeared"
  fi
fi

# ---- 4. A fatal error: message on the shell's screen after the terminal is given back, exit 4 -
make_installer fatal 'BACKGROUND 31' 'WINCLOSE'
start_filrun fatal
check_restored "fatal error" 4
screen_has 'Cannot close window on line 2' || fail "fatal message not on the main screen"

# ---- 4b. A host-made script: its warning waits until the shell has its screen back, so it
# never lands on the installer's screen.
make_installer lf_script
printf 'WINOPEN 0 0 &H1F\n"lf"\nWAIT 1 1\nEND\n' >"$work/lf_script/a/INSTALL.FIL"
start_filrun lf_script
check_restored "LF script" 4  # one long line: a syntax error
screen_has 'filrun: warning: A:\INSTALL.FIL (' ||
  fail "LF script: no warning on the shell's screen"

# ---- 5. Stopped from outside: the shell gets its terminal, fg brings the screen back -------
make_installer stopped 'BACKGROUND 31' 'WINOPEN 0 0 &H1F' '"stop and go"' 'WAIT 1 1' 'END'
start_filrun stopped
if wait_until screen_has 'stop and go'; then
  kill -s TSTP "$(cat "$work/stopped.pid")"
  wait_until screen_has 'READY$' || fail "SIGTSTP: no shell prompt while stopped"
  [ "$(pane_info '#{alternate_on} #{cursor_flag}')" = "0 1" ] ||
    fail "SIGTSTP: terminal not given back while stopped"
  run_in_shell "fg"
  wait_until screen_has 'stop and go' || fail "SIGCONT: screen not redrawn"
  [ "$(pane_info '#{alternate_on}')" = 1 ] || fail "SIGCONT: not back on the alternate screen"
  tm send-keys -t t Enter
  # The shell went on with the rest of the command line when the job stopped; ask fg's status.
  wait_until on_main_screen || fail "END after a stop: still on the alternate screen"
  run=$((run + 1))
  run_in_shell "$(done_echo)"
  check_restored "END after a stop" 0
else
  fail "SIGTSTP: the window never appeared"
fi

# ---- 6. Signals while waiting: restored, then the signal's own status -----------------------
# SIGTERM and SIGHUP end the run at the key wait (a safe point), which says so on standard
# error after the terminal is given back; SIGSEGV ends it at once.
for sig in TERM HUP SEGV; do
  make_installer "signal$sig" 'BACKGROUND 31' 'WINOPEN 0 0 &H1F' "\"waiting for SIG$sig\"" \
    'WAIT 1 1' 'END'
  start_filrun "signal$sig"
  if wait_until screen_has "waiting for SIG$sig"; then
    kill -s "$sig" "$(cat "$work/signal$sig.pid")"
    check_restored "SIG$sig" $((128 + $(kill -l "$sig")))
    if [ "$sig" != SEGV ] && ! screen_has "filrun: stopped by signal $(kill -l "$sig") on line 4"; then
      fail "SIG$sig: not ended at the key wait"
    fi
  else
    fail "SIG$sig: the window never appeared"
  fi
done

# ---- 7. Alt+letter is an extended key (character 0, the letter's scan code): ASK and WAIT
# ignore it, so it neither answers no nor ends a wait as Esc would.
make_installer alt 'WINOPEN 0 0 &H1F' '"Answer:              "' '"                     "' \
  'ASK +9 +1' 'JUMP.NO NO' 'WINUPDATE +2 +2 &H1F' '"[answered YES]"' 'JUMP W' ':NO' \
  'WINUPDATE +2 +2 &H1F' '"[answered NO]"' ':W' 'WAIT 1 1' 'JUMP.FAIL F' \
  'WINUPDATE +2 +2 &H1F' '"[wait ended]  "' 'WAIT 1 1' 'END' ':F' 'WINUPDATE +2 +2 &H1F' \
  '"[wait failed] "' 'WAIT 1 1' 'END'
start_filrun alt
if wait_until screen_has 'Answer:'; then
  tm send-keys -t t M-y M-n M-a M-Y
  tm send-keys -t t -l 'y'
  wait_until screen_has '[answered YES]' ||
    fail "Alt+letter at ASK: $(pane_text | grep -F '[' || echo 'no answer')"
  tm send-keys -t t M-a M-q
  tm send-keys -t t Enter
  wait_until screen_has '[wait ended]' ||
    fail "Alt+letter at WAIT: $(pane_text | grep -F '[' || echo 'the wait did not end')"
  tm send-keys -t t Enter
  check_restored "END (Alt+letter)" 0
else
  fail "Alt+letter: the window never appeared"
fi

# ---- 8. Too small a terminal from the start: only the notice (with the way out) shows, keys
# typed blind are dropped, and the screen appears once the terminal is large enough.
make_installer small 'WINOPEN 0 0 &H1F' '"Answer:              "' '"                     "' \
  'ASK +9 +1' 'JUMP.NO NO' 'WINUPDATE +2 +2 &H1F' '"[answered YES]"' 'WAIT 1 1' 'END' ':NO' \
  'WINUPDATE +2 +2 &H1F' '"[answered NO]"' 'WAIT 1 1' 'END'
tm resize-window -t t -x 80 -y 24
start_filrun small
if wait_until screen_has 'at least 80 x 25'; then
  screen_has '80 x 24' || fail "small start: the notice does not show the size"
  screen_has 'Ctrl-F9 or Ctrl-] ends filrun' || fail "small start: the notice lacks the way out"
  screen_lacks 'Answer:' || fail "small start: the installer's screen shows behind the notice"
  tm send-keys -t t -l 'y'
  tm send-keys -t t Enter
  tm resize-window -t t -x 80 -y 25
  wait_until screen_has 'Answer:' || fail "small start: screen not shown after growing"
  screen_lacks '[answered' || fail "small start: a key typed blind answered ASK"
  tm send-keys -t t -l 'n'
  wait_until screen_has '[answered NO]' ||
    fail "small start: $(pane_text | grep -F '[' || echo 'no answer after growing')"
  tm send-keys -t t Enter
  check_restored "END (small start)" 0
else
  fail "small start: no notice in an 80 x 24 terminal"
  tm resize-window -t t -x 80 -y 25
fi

# ---- 9. The way out: Ctrl-] and Ctrl-F9 end filrun at once with status 130, the terminal
# restored, also while the notice is shown and while the installer only reads the clock.
make_installer stop 'WINOPEN 0 0 &H1F' '"waiting to be stopped"' 'WAIT 1 1' 'END'
make_installer pausing 'WINOPEN 0 0 &H1F' '"pausing for an hour"' 'PAUSE 360000' 'END'
for stop_key in 'C-]' C-F9 small pause; do
  [ "$stop_key" = small ] && tm resize-window -t t -x 60 -y 20
  if [ "$stop_key" = pause ]; then start_filrun pausing; else start_filrun stop; fi
  if [ "$stop_key" = pause ]; then
    wait_until screen_has 'pausing for an hour' || fail "way out: the pause never began"
    tm send-keys -t t C-F9
  elif [ "$stop_key" = small ]; then
    wait_until screen_has 'at least 80 x 25' || fail "way out: no notice"
    tm send-keys -t t 'C-]'
  elif wait_until screen_has 'waiting to be stopped'; then
    tm send-keys -t t "$stop_key"
  else
    fail "way out ($stop_key): the window never appeared"
    continue
  fi
  check_restored "way out ($stop_key)" 130
  screen_has 'filrun: stopped from the keyboard' || fail "way out ($stop_key): no message"
  [ "$stop_key" = small ] && tm resize-window -t t -x 80 -y 25
done

# ---- 10. A larger terminal shows the screen centred, the rest in the terminal's own colours;
# the title always names the way out and the keys of the user's hand.
make_installer centred 'BACKGROUND 31' 'WINOPEN 1 1 &H1F' '"corner"' 'WAIT 1 1' 'END'
tm resize-window -t t -x 120 -y 40
start_filrun centred
if wait_until screen_has 'corner'; then
  # Rows 8 to 32 and columns 21 to 100 of the pane hold the screen.
  pane_text | sed -n 9p | grep -q "^ \{20\}$(printf '\xe2\x94\x82') corner" ||
    fail "centred: the window's first line is not at row 9, column 21: $(pane_text | sed -n 9p)"
  [ -z "$(pane_text | sed -n 1,7p | tr -d ' ')" ] || fail "centred: text above the screen"
  pane_escapes | sed -n 1,7p | grep -q $'\e\\[[0-9;]*4[0-7]m' &&
    fail "centred: a background colour above the screen"
  wait_until pane_is '#{pane_title}' "filrun INSTALL.FIL: diskette 1 - Ctrl-F4 next diskette, Ctrl-F5 screenshot, Ctrl-] quit" ||
    fail "title: $(pane_info '#{pane_title}')"
  # Ctrl-F5: a picture into the current directory, said in the title; the wait goes on.
  tm send-keys -t t C-F5
  wait_until pane_is '#{pane_title}' "filrun: screenshot $work/filrun-0001.png - Ctrl-F4 next diskette, Ctrl-F5 screenshot, Ctrl-] quit" ||
    fail "screenshot title: $(pane_info '#{pane_title}')"
  [ "$(head -c 4 "$work/filrun-0001.png" | tail -c 3)" = PNG ] || fail "screenshot: no PNG written"
  screen_has 'corner' || fail "screenshot: the key reached the installer"
  tm send-keys -t t Enter
  check_restored "END (centred)" 0
else
  fail "centred: the window never appeared"
fi
tm resize-window -t t -x 80 -y 25

# ---- 11. A diskette the set lacks: the title says so and how to go on; a folder made while
# the prompt waits is found at the next Enter.
make_installer disks 'DISK 2 ID2.TXT 0 0 31' 'WINOPEN 0 0 &H1F' '"disk two found"' 'WAIT 1 1' \
  'END'
mv "$work/disks/a" "$work/disks/DISK1"
run=$((run + 1))
run_in_shell "clear; '$filrun' --drive 'C=$work/disks/c' '$work/disks/DISK1/INSTALL.FIL'; $(done_echo)"
if wait_until screen_has 'Please insert disk 2.'; then
  wait_until pane_is '#{pane_title}' "filrun: no diskette 2 in the set (diskette 1 found): add $work/disks/DISK2 and press Enter - Ctrl-F4 next diskette, Ctrl-F5 screenshot, Ctrl-] quit" ||
    fail "missing diskette title: $(pane_info '#{pane_title}')"
  mkdir "$work/disks/DISK2" && echo 2 >"$work/disks/DISK2/ID2.TXT"
  tm send-keys -t t Enter
  wait_until screen_has 'disk two found' || fail "a diskette folder made at the prompt is not found"
  wait_until pane_is '#{pane_title}' "filrun INSTALL.FIL: diskettes 1-2 - Ctrl-F4 next diskette, Ctrl-F5 screenshot, Ctrl-] quit" ||
    fail "title after the prompt: $(pane_info '#{pane_title}')"
  tm send-keys -t t Enter
  check_restored "END (diskette found later)" 0
else
  fail "missing diskette: no prompt"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "terminal backend: all checks passed"
