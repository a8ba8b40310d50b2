# Tests of the Windows tools as programs. The process tests are the same
# tests that run the Linux tools, built natively in a tree of their own and
# aimed at quarry.exe and kalimba.exe, which they start through wine; ctest
# of the cross build runs them as one test, which runs ctest in that tree.
include(ExternalProject)

find_program(QK_NATIVE_CXX NAMES g++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(QK_PROCESS_TESTS_DIR ${CMAKE_BINARY_DIR}/process-tests)

ExternalProject_Add(windows_process_tests
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${QK_PROCESS_TESTS_DIR}
  CMAKE_ARGS
    -DCMAKE_CXX_COMPILER=${QK_NATIVE_CXX}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
    -DQK_BUILD_BENCH=OFF
    -DQK_WINDOWS_TOOLS_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
    -DQK_TOOL_RUNNER=${CMAKE_CROSSCOMPILING_EMULATOR}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  DEPENDS quarry kalimba)

# wine now and then hands back no output at all from a program it ran, with
# several starting at once: a process test that fails is run again, up to
# three runs in all, each case in fresh temporary directories. A fault of the
# tools fails all three; the Linux tools' tests are never run again.
add_test(NAME windows_tools_process_tests
  COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${QK_PROCESS_TESTS_DIR} --output-on-failure
          --no-tests=error -j 4 --repeat until-pass:3)
set_tests_properties(windows_tools_process_tests PROPERTIES TIMEOUT 1800)

# Each tool is one self-contained .exe: its imports are system DLLs only.
add_test(NAME windows_tools_import_only_system_dlls
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP}
          "-DPROGRAMS=$<TARGET_FILE:quarry>;$<TARGET_FILE:kalimba>"
          -P ${CMAKE_SOURCE_DIR}/cmake/check-dlls.cmake)
