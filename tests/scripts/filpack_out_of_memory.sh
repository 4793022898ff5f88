#!/usr/bin/env bash
# filpack under a tightening address-space limit: at every limit it can start under, a run
# either succeeds or fails with one line naming the shortage (exit 1) and leaves no temporary
# behind; never an abort. Sanitizer builds cannot start under such limits and skip.
# Called with the filrun and filpack paths.
set -euo pipefail
filpack=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

for i in $(seq 1 4000); do echo "line $i of the read-me file, C:\\GAMES\\DATA"; done > text.txt
"$filpack" compress text.txt packed || fail "compress without a limit"
started=0 short=0
for kb in $(seq 3000 250 16000); do
  (ulimit -v "$kb"; "$filpack" --version) > /dev/null 2>&1 || continue
  started=$((started + 1))
  for run in "compress --best text.txt out" "compress --fast text.txt out" "expand packed out"; do
    status=0
    # shellcheck disable=SC2086
    (ulimit -v "$kb"; "$filpack" $run) 2> err || status=$?
    case $status in
      0) ;;
      1) [ "$(wc -l < err)" = 1 ] && grep -q "out of memory" err || fail "$kb KB, $run: $(cat err)"
         short=$((short + 1)) ;;
      *) fail "$kb KB, $run: exit $status: $(cat err)" ;;
    esac
    leftover=$(ls | grep -c filpack- || true)
    [ "$leftover" = 0 ] || fail "$kb KB, $run left a temporary: $(ls)"
  done
done
[ "$started" -gt 0 ] || { echo "skipped: filpack does not start under an address-space limit"; exit 0; }
echo "$started limits, $short runs out of memory"
