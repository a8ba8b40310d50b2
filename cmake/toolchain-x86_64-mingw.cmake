# Cross build for 64-bit Windows with Debian's x86_64 mingw-w64 compiler
# (package g++-mingw-w64-x86-64), tested under wine64. Debian's wine64
# package keeps its loader out of PATH, in /usr/lib/wine; the `wine` on PATH
# there starts only 32-bit programs.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QK_MINGW_PREFIX x86_64-w64-mingw32)
set(QK_WINE_NAMES wine64)
set(QK_WINE_PATHS /usr/lib/wine)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
