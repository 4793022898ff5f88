# `make package` (cpack -G DEB): a Debian package of the two programs and their manual pages.
# The run-time dependencies come from dpkg-shlibdeps over the binaries as built, so they name
# whatever this machine's libraries are (libncursesw6, libstdc++6, libc6, ...).
set(FILRUN_MAINTAINER "filrun maintainers <filrun@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME filrun)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${FILRUN_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "runs the install scripts of MS-DOS installers on Linux")
# CPack indents each line of this for the control file's Description.
set(CPACK_PACKAGE_DESCRIPTION
    "filrun carries out the NAME.FIL install scripts of script-driven MS-DOS
installers in a terminal: their 80 x 25 colour screens, drive and directory
dialogs, multi-diskette containers, AUTOEXEC.BAT and CONFIG.SYS edits, on a
virtual PC whose drives are host directories. It also runs headless with
scripted keys and screen snapshots, for testing install scripts in CI.
filpack compresses, expands and checks files in the installers' formats.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# SHELL and RUN hand their programs to DOSBox under --dos-runner dosbox; --png draws with the
# console fonts of console-setup-linux unless --font names one.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dosbox, console-setup-linux")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Owned by root whoever builds it; directories as Debian makes them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
