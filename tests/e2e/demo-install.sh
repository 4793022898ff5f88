# shellcheck shell=bash disable=SC2034,SC2153,SC2154
# Sourced by the demo_* cases' case.conf: the demo distribution as the build packed it
# (build/demo/dist, two diskettes), drive C: seeded as `make demo` seeds it, and a check that
# the installed tree is the demo's files byte for byte with their packed date, and that
# AUTOEXEC.BAT and CONFIG.SYS are the case's expect_boot/ files; the diskettes stay as packed.
# The case sets DEMO_DIR: where the installation goes on C:.
DEMO_SOURCE=$(cd "$CASE_DIR/../../../examples/demo" && pwd)
DEMO_DIST=$(cd "$(dirname "$filrun")/../.." && pwd)/demo/dist
INSTALLER=../DISK1/INSTALL.FIL
ARGS=(--log "$WORK/log")
setup() {
  if [ ! -f "$DEMO_DIST/DISK2/NIGHTSKY.PAK" ]; then
    echo "the demo's diskettes are not built ($DEMO_DIST): build the demo_dist target" >&2
    return 1
  fi
  cp -R "$DEMO_DIST/DISK1" "$DEMO_DIST/DISK2" . && cp "$DEMO_SOURCE"/drive_c/* c/
}
check() {
  diff -r "$DEMO_SOURCE/files" "c/$DEMO_DIR" || exit 1
  cmp "$CASE_DIR/expect_boot/AUTOEXEC.BAT" c/AUTOEXEC.BAT || exit 1
  cmp "$CASE_DIR/expect_boot/CONFIG.SYS" c/CONFIG.SYS || exit 1
  # Every file carries the date it was packed with, whichever diskette held it.
  find "c/$DEMO_DIR" -type f | while read -r f; do
    [ "$(date -d "@$(stat -c %Y "$f")" '+%Y-%m-%d %H:%M:%S')" = '1994-10-17 12:00:00' ] ||
      { echo "$f: not the packed date"; exit 1; }
  done || exit 1
  # Nothing was written to the diskettes.
  diff -r "$DEMO_DIST/DISK1" DISK1 && diff -r "$DEMO_DIST/DISK2" DISK2 || exit 1
  grep -q '^diskette 2 in drive A:' log || { echo "no diskette change in the log"; exit 1; }
  [ ! -e "c/$DEMO_DIR/INSTALL.\$\$\$" ] || { echo "INSTALL.\$\$\$ left behind"; exit 1; }
}
