# Cross build for 32-bit Windows with Debian's i686 mingw-w64 compiler
# (package g++-mingw-w64-i686), tested under wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QK_MINGW_PREFIX i686-w64-mingw32)
set(QK_WINE_NAMES wine)
set(QK_WINE_PATHS "")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
