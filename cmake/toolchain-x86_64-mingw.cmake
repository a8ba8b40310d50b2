# Cross build for 64-bit Windows with Debian's x86_64 mingw-w64 compiler
# (package g++-mingw-w64-x86-64), tested under wine64, which needs a 64-bit
# prefix and says so when given a 32-bit one. Debian's wine64 package keeps
# that loader out of PATH, in /usr/lib/wine; the `wine` on PATH is the
# 32-bit loader, which hands a 64-bit program on to it.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QK_MINGW_PREFIX x86_64-w64-mingw32)
set(QK_WINE_NAMES wine64)
set(QK_WINE_PATHS /usr/lib/wine)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
