# The sources of zelk_core, all of ZELK but main.cc: the one list that the program, the tests
# and the fuzz build (fuzz/CMakeLists.txt) compile. A new source file goes here, and only here.
get_filename_component(ZELK_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# Host-neutral code.
set(ZELK_CORE_SOURCES
  src/filelist.cc
  src/fileutil.cc
  src/menu.cc
  src/merge.cc
  src/pathtext.cc
  src/gameutil.cc
  src/zelk.cc)

# The host parts: POSIX (DOS programs run in DOSBox there) and Windows.
set(ZELK_POSIX_SOURCES
  src/platform-posix.cc
  src/dosbox.cc
  src/leftovers-posix.cc
  src/space-posix.cc)
set(ZELK_WIN32_SOURCES
  src/platform-win32.cc)

list(TRANSFORM ZELK_CORE_SOURCES PREPEND "${ZELK_SOURCE_ROOT}/")
list(TRANSFORM ZELK_POSIX_SOURCES PREPEND "${ZELK_SOURCE_ROOT}/")
list(TRANSFORM ZELK_WIN32_SOURCES PREPEND "${ZELK_SOURCE_ROOT}/")
if(WIN32)
  list(APPEND ZELK_CORE_SOURCES ${ZELK_WIN32_SOURCES})
else()
  list(APPEND ZELK_CORE_SOURCES ${ZELK_POSIX_SOURCES})
endif()
