# The core's sources, ZELK_CORE_SOURCES, under ZELK_ROOT: the host-neutral rooms, then the
# host's own parts. Included by the top CMakeLists.txt and by fuzz/CMakeLists.txt.
# DOS programs run inside DOSBox on every host: the session (dosbox.cc) and the line
# classifier (dosline.cc) are the same everywhere, dosbox-HOST.cc is the host's part.
set(ZELK_CORE_SOURCES
  ${ZELK_ROOT}/src/dosname.cc
  ${ZELK_ROOT}/src/dosbox.cc
  ${ZELK_ROOT}/src/dosline.cc
  ${ZELK_ROOT}/src/filelist.cc
  ${ZELK_ROOT}/src/fileutil.cc
  ${ZELK_ROOT}/src/keptfile.cc
  ${ZELK_ROOT}/src/menu.cc
  ${ZELK_ROOT}/src/merge.cc
  ${ZELK_ROOT}/src/pathtext.cc
  ${ZELK_ROOT}/src/session.cc
  ${ZELK_ROOT}/src/gameutil.cc
  ${ZELK_ROOT}/src/hints.cc
  ${ZELK_ROOT}/src/zelk.cc)
if(WIN32)
  # The Windows services, cmd for the host's lines, and DOSBox's Windows part.
  list(APPEND ZELK_CORE_SOURCES
    ${ZELK_ROOT}/src/platform-win32.cc
    ${ZELK_ROOT}/src/dosbox-win32.cc)
else()
  # The POSIX OS services, the DOS command interpreter, and DOSBox's POSIX part.
  list(APPEND ZELK_CORE_SOURCES
    ${ZELK_ROOT}/src/platform-posix.cc
    ${ZELK_ROOT}/src/interp-posix.cc
    ${ZELK_ROOT}/src/hostpath-posix.cc
    ${ZELK_ROOT}/src/signals-posix.cc
    ${ZELK_ROOT}/src/dosbox-posix.cc
    ${ZELK_ROOT}/src/leftovers-posix.cc
    ${ZELK_ROOT}/src/space-posix.cc)
endif()
