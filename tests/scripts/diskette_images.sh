#!/usr/bin/env bash
# Which script a diskette image given as the installer runs, and the refusals: an image with
# no script, with several and no INSTALL.FIL, with no volume in it, a link, and an output that
# would overwrite the image; filpack reading a packed file inside images and writing a set of
# images. Under --dos-runner dosbox, SHELL's commands read the same image
# in A: (when dosbox is installed). The images are made by mkfs.fat and filled by mcopy.
#
#   diskette_images.sh FILRUN FILPACK
set -uo pipefail
filrun=$1
filpack=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1

# An image named $1 holding the scripts $2... (each ending at once with its own name).
image() {
  local name=$1
  shift
  rm -f "$work/$name" && mkfs.fat -C "$work/$name" 360 >/dev/null || exit 1
  for script in "$@"; do
    printf 'FILE C:\\R.TXT\r\n"%s"\r\nEND\r\n' "$script" >"$work/$script"
    mcopy -i "$work/$name" "$work/$script" "::$script" || exit 1
  done
}

failures=0
# expect STATUS TEXT -- filrun arguments: the exit status, and what stderr or C:\R.TXT holds.
expect() {
  local status=$1 text=$2
  shift 3
  rm -rf "$work/c" && mkdir "$work/c"
  "$filrun" --headless --drive "C=$work/c" "$@" >"$work/stdout" 2>"$work/stderr"
  local rc=$?
  local seen
  seen=$(cat "$work/stderr" "$work/c/R.TXT" 2>/dev/null)
  if [ "$rc" != "$status" ] || [[ "$seen" != *"$text"* ]]; then
    echo "filrun $*: exit $rc, expected $status; saw: $seen (expected: $text)"
    failures=$((failures + 1))
  fi
}

image DISK1.IMG SETUP.FIL
expect 0 SETUP.FIL -- "$work/DISK1.IMG"
image disk1.vfd ONE.FIL INSTALL.FIL TWO.FIL
expect 0 INSTALL.FIL -- "$work/disk1.vfd"
image A.DSK ONE.FIL TWO.FIL
expect 2 "holds several .FIL scripts and no INSTALL.FIL: ONE.FIL TWO.FIL" -- "$work/A.DSK"
image NONE.IMA
expect 2 "holds no .FIL script in its root" -- "$work/NONE.IMA"
head -c 4096 /dev/zero >"$work/ZERO.IMG"
expect 2 "holds no FAT12 or FAT16 diskette that can be read" -- "$work/ZERO.IMG"
ln -s DISK1.IMG "$work/LINK.IMG"
expect 2 "is neither NAME.FIL, NAME.EXE, a diskette image nor a directory" -- "$work/LINK.IMG"
expect 2 "is the installer script" -- --log "$work/DISK1.IMG" "$work/DISK1.IMG"
expect 2 "is no diskette image (a regular file, not a link)" -- --disk "$work/LINK.IMG" "$work/DISK1.IMG"
expect 2 "is no diskette image (a regular file, not a link)" -- --floppy "B=$work/NO.IMG" "$work/DISK1.IMG"
# --check reads the script from the image as a run would.
if ! "$filrun" --check "$work/DISK1.IMG" >"$work/stdout" 2>&1; then
  echo "--check of an image: $(cat "$work/stdout")"
  failures=$((failures + 1))
fi

# filpack reads a packed file inside images: volume 1 named, volume 2 in the image beside.
mkdir -p "$work/tree/SUB" && head -c 30000 /dev/urandom >"$work/tree/SUB/DATA.BIN" &&
  echo hello >"$work/tree/HELLO.TXT"
"$filpack" create --volume-size 20K -o "$work/dist" GAME.PAK "$work/tree" >/dev/null || exit 1
for n in 1 2; do
  rm -f "$work/SET$n.IMA" && mkfs.fat -C "$work/SET$n.IMA" 360 >/dev/null &&
    mmd -i "$work/SET$n.IMA" ::PACKED && mcopy -i "$work/SET$n.IMA" "$work/dist/DISK$n/GAME.PAK" ::PACKED/ ||
    exit 1
done
"$filpack" list "$work/SET1.IMA:packed\game.pak" >"$work/list" 2>&1 &&
  grep -q 'SUB\\DATA.BIN' "$work/list" ||
  { echo "filpack list of an image: $(cat "$work/list")"; failures=$((failures + 1)); }
if ! "$filpack" extract -q -d "$work/out" "$work/SET1.IMA:PACKED/GAME.PAK" >"$work/stdout" 2>&1 ||
  ! diff -r "$work/tree" "$work/out"; then
  echo "filpack extract from images: $(cat "$work/stdout")"
  failures=$((failures + 1))
fi
"$filpack" test "$work/SET1.IMA:NONE.PAK" >"$work/stdout" 2>&1
if [ $? = 0 ] || ! grep -q "No such file" "$work/stdout"; then
  echo "filpack test of a file an image lacks: $(cat "$work/stdout")"
  failures=$((failures + 1))
fi

# filpack writes a distribution as 160K images: each passes fsck.fat, gives its files back
# through mcopy byte for byte, and the installation from them runs end to end. Each volume is
# sized to its own diskette: the read-me leaves diskette 1 a third free for the packed file,
# the diskettes after it are filled (less than a cluster free) but the last.
mkdir -p "$work/made/tree/SUB" && head -c 250000 /dev/urandom >"$work/made/tree/SUB/BIG.BIN" &&
  echo hi >"$work/made/tree/HELLO.TXT" && head -c 100000 /dev/urandom >"$work/made/README.TXT" &&
  printf 'UNPACK GAME.PAK 0 0 31 0 0 31\r\nEND\r\n' >"$work/made/INSTALL.FIL" || exit 1
if ! "$filpack" create --images 160k --add "$work/made/INSTALL.FIL" --add "$work/made/README.TXT" \
  -o "$work/made/dist" GAME.PAK "$work/made/tree" >"$work/stdout" 2>&1; then
  echo "filpack create --images: $(cat "$work/stdout")"
  failures=$((failures + 1))
fi
for n in 1 2 3; do
  img="$work/made/dist/DISK$n.IMG"
  fsck.fat -n "$img" >"$work/stdout" 2>&1 || { echo "fsck.fat -n $img: $(cat "$work/stdout")"; failures=$((failures + 1)); }
  mkdir -p "$work/made/back/DISK$n" && mcopy -m -i "$img" '::*' "$work/made/back/DISK$n/" || exit 1
  mlabel -s -i "$img" :: | grep -q "GAME $n" || { echo "$img: no label GAME $n"; failures=$((failures + 1)); }
  free=$(mdir -i "$img" :: | awk '/bytes free/ { gsub(/[^0-9]/, ""); print }')
  if [ "$n" = 2 ] && [ "${free:-512}" -ge 512 ]; then
    echo "$img: $free bytes left free beside its volume"
    failures=$((failures + 1))
  fi
done
[ "$(ls "$work/made/dist")" = "$(printf 'DISK1.IMG\nDISK2.IMG\nDISK3.IMG')" ] ||
  { echo "filpack create --images left: $(ls -A "$work/made/dist")"; failures=$((failures + 1)); }
cmp "$work/made/INSTALL.FIL" "$work/made/back/DISK1/INSTALL.FIL" &&
  cmp "$work/made/README.TXT" "$work/made/back/DISK1/README.TXT" &&
  "$filpack" extract -q -d "$work/made/out" "$work/made/back/DISK1/GAME.PAK" >/dev/null &&
  diff -r "$work/made/tree" "$work/made/out" ||
  { echo "the images filpack wrote do not read back through mcopy"; failures=$((failures + 1)); }
mkdir "$work/made/c" && printf 'ENTER\nENTER\n' >"$work/made/keys"
"$filrun" --headless --keys "$work/made/keys" --drive "C=$work/made/c" "$work/made/dist/DISK1.IMG" \
  >"$work/stdout" 2>&1 && diff -r "$work/made/tree" "$work/made/c" ||
  { echo "install from filpack's images: $(cat "$work/stdout")"; failures=$((failures + 1)); }
for bad in "--images 1.4M" "--add $work/made/INSTALL.FIL" "--images 360K --volume-size 100K"; do
  # shellcheck disable=SC2086
  "$filpack" create $bad -o "$work/made/bad" GAME.PAK "$work/made/tree" >/dev/null 2>&1
  [ $? != 0 ] && [ ! -e "$work/made/bad" ] ||
    { echo "filpack create $bad: not refused before writing"; failures=$((failures + 1)); }
done

# DOSBox mounts the image itself: its COPY reads the diskette the installer read.
if command -v dosbox >/dev/null; then
  printf 'SHELL\r\n"COPY A:\\README.TXT C:\\COPIED.TXT"\r\nEND\r\n' >"$work/INSTALL.FIL"
  printf 'from the image\r\n' >"$work/README.TXT"
  rm -f "$work/SHELL.IMG" && mkfs.fat -C "$work/SHELL.IMG" 720 >/dev/null &&
    mcopy -i "$work/SHELL.IMG" "$work/INSTALL.FIL" "$work/README.TXT" :: || exit 1
  rm -rf "$work/c" && mkdir "$work/c"
  timeout 300 "$filrun" --headless --dos-runner dosbox --drive "C=$work/c" "$work/SHELL.IMG" \
    >"$work/stdout" 2>&1
  if ! cmp -s "$work/README.TXT" "$work/c/COPIED.TXT"; then
    echo "SHELL under DOSBox did not read the image in A:: $(cat "$work/stdout")"
    failures=$((failures + 1))
  fi
fi

[ "$failures" -eq 0 ] || exit 1
