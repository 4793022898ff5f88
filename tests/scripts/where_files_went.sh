#!/usr/bin/env bash
# At the end of a run, standard error names each host directory the run wrote and counts what
# it created, replaced and removed there, against what was there before the run: FILE's
# temporary file renamed over a user's file is one file replaced. A run that writes nothing
# prints no such line; without --drive, the line names the default drive C: folder.
#
#   where_files_went.sh FILRUN FILPACK
set -uo pipefail
filrun=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# run NAME SCRIPT EXPECTED-STDERR [filrun options...]  (SCRIPT: printf format, CRLF added)
run() {
  local name=$1 script=$2 expected=$3
  shift 3
  rm -rf "$work/a" "$work/c" "$work/xdg"
  mkdir -p "$work/a/DATA" "$work/c"
  printf 'one\r\n' >"$work/a/DATA/ONE.TXT"
  printf 'two\r\n' >"$work/a/DATA/TWO.TXT"
  printf 'old\r\n' >"$work/c/OLD.TXT"
  printf 'gone\r\n' >"$work/c/GONE.TXT"
  printf "${script//\\n/\\r\\n}" >"$work/a/INSTALL.FIL"
  XDG_DATA_HOME=$work/xdg "$filrun" --headless "$@" "$work/a/INSTALL.FIL" >"$work/out" 2>"$work/err"
  local got
  got=$(cat "$work/err")
  if [ "$got" != "$expected" ]; then
    echo "FAIL $name: standard error was"
    cat "$work/err"
    echo "expected"
    echo "$expected"
    failures=$((failures + 1))
  fi
}

install='MD C:\\GAME\nCOPY A:\\DATA\\*.* C:\\GAME 0 0 31\nFILE C:\\OLD.TXT\n"new"\nDELETE C:\\GONE.TXT 0 0 31\nEND\n'
run "an installation" "$install" \
  "filrun: wrote C: ($work/c): 2 files created, 1 file replaced, 1 file deleted, 1 directory created" \
  --drive "C=$work/c"
grep -q new "$work/c/OLD.TXT" || { echo "FAIL: OLD.TXT not written"; failures=$((failures + 1)); }

# Made and removed again: nothing is left to report.
run "made and undone" 'MD C:\\TMP\nFILE C:\\TMP\\X.TXT\n"x"\nDELETE C:\\TMP\\X.TXT 0 0 31\nRD C:\\TMP\nEND\n' "" \
  --drive "C=$work/c"
run "nothing written" 'END\n' "" --drive "C=$work/c"
run "default drive C:" 'FILE C:\\NEW.TXT\n"x"\nEND\n' \
  "filrun: wrote C: ($work/xdg/filrun/drive_c): 1 file created"
[ -f "$work/xdg/filrun/drive_c/NEW.TXT" ] || { echo "FAIL: NEW.TXT not in the default C:"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] || exit 1
echo "all cases passed"
