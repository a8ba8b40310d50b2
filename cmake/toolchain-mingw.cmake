# The part of a cross build for Windows with Debian's mingw-w64 compilers that
# both word sizes share; toolchain-i686-mingw.cmake and
# toolchain-x86_64-mingw.cmake set QK_MINGW_PREFIX, the processor and the
# wine that starts the programs, then include this. The tools link
# statically, so each is one .exe that needs no DLL beside it, only those of
# the system.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model: GoogleTest needs std::mutex, which the win32 model
# of this compiler lacks. The tools use no threads; the static link takes in
# only what they call.
set(CMAKE_C_COMPILER ${QK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest starts the cross-built test programs through wine.
find_program(QK_WINE NAMES ${QK_WINE_NAMES} PATHS ${QK_WINE_PATHS} NO_CMAKE_FIND_ROOT_PATH)
if(QK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QK_WINE})
endif()
