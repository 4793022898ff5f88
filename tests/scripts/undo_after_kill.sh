#!/usr/bin/env bash
# The demo installation killed (SIGKILL) at a random moment, then `filrun --undo`: every
# time the drives are exactly as before the run, entry by entry (kind, mode, date to the
# nanosecond, content). Every other time the undo is killed too, and run again. UNDO_KILL_RUNS
# runs (default 20; `make undo-kill` runs 300).
#
#   undo_after_kill.sh FILRUN FILPACK
set -uo pipefail
filrun=$1
runs=${UNDO_KILL_RUNS:-20}
dist=$(cd "$(dirname "$filrun")/../.." && pwd)/demo/dist
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
keys=$source_dir/tests/e2e/demo_english/keys
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state
if [ ! -f "$dist/DISK2/NIGHTSKY.PAK" ]; then
  echo "the demo's diskettes are not built ($dist): build the demo_dist target" >&2
  exit 1
fi

state() {
  (cd "$work/run" && find . -printf '%y %m %T@ %s %p -> %l\n' | LC_ALL=C sort &&
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum)
}

failures=0
killed=0
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/run" "$work/state"
  mkdir -p "$work/run/c"
  cp -R "$dist/DISK1" "$dist/DISK2" "$work/run/"
  cp "$source_dir"/examples/demo/drive_c/* "$work/run/c/"
  state >"$work/before"
  "$filrun" --headless --drive "C=$work/run/c" --keys "$keys" "$work/run/DISK1/INSTALL.FIL" \
    >/dev/null 2>&1 &
  pid=$!
  sleep "0.0$((RANDOM % 40))"
  kill -KILL "$pid" 2>/dev/null && killed=$((killed + 1))
  wait "$pid" 2>/dev/null
  # A run killed before it made its record changed nothing; one killed while making it left a
  # record with nothing to take back, which undo must accept.
  record=$(ls -d "$work"/state/filrun/undo/* 2>/dev/null)
  if [ -n "$record" ]; then
    if ((i % 2)); then
      "$filrun" --undo "$record" >/dev/null 2>&1 &
      pid=$!
      sleep "0.00$((RANDOM % 10))"
      kill -KILL "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
    fi
    # The record by its name: an undo killed after its last step has marked it taken back.
    if ! "$filrun" --undo "$record" >"$work/undo.out" 2>&1; then
      echo "FAIL run $i: filrun --undo failed:"
      cat "$work/undo.out"
      failures=$((failures + 1))
      continue
    fi
  fi
  state >"$work/after"
  if ! diff -u "$work/before" "$work/after"; then
    echo "FAIL run $i: the drives are not as before the run"
    failures=$((failures + 1))
  fi
done
echo "$runs runs, $killed killed before their end, $failures failures"
[ "$failures" -eq 0 ]
