# Cross build for 32-bit Windows with Debian's i686 mingw-w64 compiler
# (package g++-mingw-w64-i686). The tools link statically, so each is one
# .exe that needs no DLL beside it, only those of the system.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QK_MINGW_PREFIX i686-w64-mingw32)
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
find_program(QK_WINE wine)
if(QK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QK_WINE})
endif()
