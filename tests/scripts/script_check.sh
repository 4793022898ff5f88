#!/usr/bin/env bash
# filrun --check over every installer of the end-to-end cases and the examples: silent (exit 0)
# on each script that runs cleanly, and on the few whose faults are planted on purpose exactly
# those faults; then the command line itself (host file names, chained scripts, exit statuses).
#
#   script_check.sh FILRUN FILPACK
set -uo pipefail
filrun=$1
here=$(cd "$(dirname "$0")/.." && pwd)
repo=$(cd "$here/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# Cases whose scripts hold a fault on purpose (what the case exercises), with what --check
# must say about them; FILE is relative to the case's install/ folder.
declare -A planted=(
  [engine_answers_and_chain]="SECOND.FIL:6: RETURN without CALL: no path to it passes a CALL"
  [engine_fatal_in_window]="INSTALL.FIL:5: label nowhere does not exist
INSTALL.FIL:6: unknown language KLINGON (ENGLISH, FRENCH, GERMAN, SPANISH, DANISH or DUTCH)"
  # CPU 86 and VIDEO SVGA end these runs with a fatal error on purpose.
  [sysedit_boot_files]="INSTALL.FIL:14: unknown processor 86 (286 or 386)"
  [sysedit_no_line_lost]="INSTALL.FIL:12: unknown processor 86 (286 or 386)"
  [sysedit_readonly_autoexec]="INSTALL.FIL:5: unknown processor 86 (286 or 386)"
  [sysedit_fatal_checks]="INSTALL.FIL:5: unknown display adapter SVGA (CGA, EGA, VGA or MCGA)"
  # INPUT fields that are ignored, one for each rule.
  [ui_input_editing]="INSTALL.FIL:7: an INPUT field of 40 characters: INPUT takes 1 to 32 and does nothing otherwise
INSTALL.FIL:8: the INPUT field at +16 +1 leaves the window's text area (20 by 3): INPUT does nothing
INSTALL.FIL:9: the INPUT field at +1 +1 leaves the window's text area (20 by 3): INPUT does nothing
INSTALL.FIL:10: the INPUT field at +2 +0 leaves the window's text area (20 by 3): INPUT does nothing
INSTALL.FIL:11: the INPUT field at +2 +4 leaves the window's text area (20 by 3): INPUT does nothing"
  [ui_winupdate]="INSTALL.FIL:13: text of 41 characters at column +20 does not fit its window (29 columns with the frame): WINUPDATE writes none of it
INSTALL.FIL:15: 2 lines of text at row +4 do not fit the window (5 rows with the frame): WINUPDATE writes none of them
INSTALL.FIL:18: text of 17 characters at column -1 does not fit its window (29 columns with the frame): WINUPDATE writes none of it"
)

checked=0
for case_dir in "$here"/e2e/*/ "$repo"/examples/*/; do
  case_dir=${case_dir%/}
  name=$(basename "$case_dir")
  installer=INSTALL.FIL
  if [ -f "$case_dir/case.conf" ]; then
    installer=$(bash -c 'WORK=/nonexistent; source "$1" >/dev/null 2>&1; echo "${INSTALLER:-INSTALL.FIL}"' \
      _ "$case_dir/case.conf")
  fi
  dir=$case_dir/install
  [ -d "$dir" ] || dir=$case_dir
  script=$dir/$(basename "$installer")
  [ -f "$script" ] || continue  # a case that builds its installer itself
  checked=$((checked + 1))
  out=$("$filrun" --check "$script" 2>&1)
  rc=$?
  expected=${planted[$name]:-}
  if [ -n "$expected" ]; then
    expected=$(printf '%s\n' "$expected" | sed "s|^|$dir/|")
    [ "$rc" = 1 ] || fail "$name: exit $rc, expected 1"
  else
    [ "$rc" = 0 ] || fail "$name: exit $rc, expected 0"
  fi
  [ "$out" = "$expected" ] || fail "$name: --check said
$out
expected
$expected"
done
[ "$checked" -gt 0 ] || fail "no installer was checked"

# The command line: problems of the script and of the one it chains to, named by host file.
mkdir -p "$work/a"
printf 'SCRIPT ~0\\NEXT.FIL\r\n' >"$work/a/install.fil"
printf 'JUMP nowhere\r\nSCRIPT GONE.FIL\r\n' >"$work/a/Next.fil"
out=$("$filrun" --check "$work/a/install.fil" 2>&1)
rc=$?
[ "$rc" = 1 ] || fail "chain: exit $rc, expected 1"
[ "$out" = "$work/a/Next.fil:1: label nowhere does not exist
$work/a/Next.fil:2: script GONE.FIL does not exist" ] || fail "chain: --check said
$out"

printf 'BACKGROUND 1\nEND\n' >"$work/a/install.fil"
out=$("$filrun" --check "$work/a" 2>&1)
[ "$out" = "$work/a/install.fil:1: line ends of LF alone, which DOS does not take for line ends: the whole file is one line (convert it with unix2dos)" ] ||
  fail "LF: --check said
$out"

printf 'BACKGROUND 1\r\nEND\r\n' >"$work/a/install.fil"
out=$("$filrun" --check --install-drive B "$work/a" 2>&1)
rc=$?
[ "$rc" = 0 ] && [ -z "$out" ] || fail "clean: exit $rc, said $out"
[ -z "$(ls "$work/a" | grep -v -i -e install.fil -e next.fil)" ] || fail "--check left files behind"

"$filrun" --check >/dev/null 2>&1
rc=$?
[ "$rc" = 2 ] || fail "no INSTALLER: exit $rc, expected 2"
"$filrun" --check "$work/none.fil" >/dev/null 2>&1
rc=$?
[ "$rc" = 2 ] || fail "missing INSTALLER: exit $rc, expected 2"

[ "$failures" = 0 ] || exit 1
echo "checked $checked installers"
