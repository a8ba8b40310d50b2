# Installation and packages.
#
# Linux: the tools in bin/, their manual pages in share/man/man1, and the
# README, the licence terms (Debian's machine-readable copyright file) and
# the changelog in the documentation directory, compressed with gzip -9n
# where Debian wants it, and the pages under docs/ that the README links
# to; packaged as .deb and .tar.gz.
# Windows: the two .exe files beside README.txt (a page of its own for
# Windows users, packaging/README-windows.txt, as plain text) and
# LICENSE.txt, both with CRLF line ends, in one .zip.
#
# Package names: quarry-kalimba_VERSION_amd64.deb,
# quarry-kalimba-VERSION-linux-x86_64.tar.gz and
# quarry-kalimba-VERSION-win32.zip (-win64.zip for a 64-bit Windows build).

set(QK_PACKAGE_NAME quarry-kalimba)
# The project has no mailbox; the reserved top-level domain .invalid says so.
set(QK_MAINTAINER "The quarry and kalimba developers <developers@quarry-kalimba.invalid>")
set(QK_DOC_OUT ${CMAKE_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${QK_DOC_OUT})
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/packaging/changelog
             ${CMAKE_SOURCE_DIR}/packaging/README-windows.txt)

# Writes the text file input as output with CRLF line ends.
function(qk_write_crlf_text input output)
  file(READ ${input} text)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${output} "${text}")
endfunction()

# Compresses input into output the way Debian wants it: best compression,
# no name or time stamp inside.
function(qk_gzip input output)
  execute_process(COMMAND ${QK_GZIP} -9n -c ${input} OUTPUT_FILE ${output} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(QK_PACKAGE_SYSTEM win64)
  else()
    set(QK_PACKAGE_SYSTEM win32)
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/packaging/README-windows.txt ${QK_DOC_OUT}/README-windows.txt @ONLY)
  qk_write_crlf_text(${QK_DOC_OUT}/README-windows.txt ${QK_DOC_OUT}/README.txt)
  qk_write_crlf_text(${CMAKE_SOURCE_DIR}/LICENSE ${QK_DOC_OUT}/LICENSE.txt)
  install(TARGETS quarry kalimba RUNTIME DESTINATION .)
  install(FILES ${QK_DOC_OUT}/README.txt ${QK_DOC_OUT}/LICENSE.txt DESTINATION .)
else()
  include(GNUInstallDirs)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" QK_PACKAGE_SYSTEM)
  set(QK_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QK_PACKAGE_NAME})
  find_program(QK_GZIP gzip REQUIRED)

  # The manual pages get the version; CI lints what lands in man/.
  foreach(page quarry.1 kalimba.1)
    configure_file(${CMAKE_SOURCE_DIR}/man/${page} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
    qk_gzip(${CMAKE_BINARY_DIR}/man/${page} ${QK_DOC_OUT}/${page}.gz)
  endforeach()

  # The changelog's first entry is this version.
  file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog qk_changelog_top LIMIT_COUNT 1)
  string(REPLACE "." "\\." qk_version_pattern "${PROJECT_VERSION}")
  if(NOT qk_changelog_top MATCHES "^${QK_PACKAGE_NAME} \\(${qk_version_pattern}\\) ")
    message(FATAL_ERROR "packaging/changelog begins with \"${qk_changelog_top}\", not version ${PROJECT_VERSION}")
  endif()
  qk_gzip(${CMAKE_SOURCE_DIR}/packaging/changelog ${QK_DOC_OUT}/changelog.gz)
  qk_gzip(${CMAKE_SOURCE_DIR}/README.md ${QK_DOC_OUT}/README.md.gz)

  # The copyright file holds the licence's terms from LICENSE, each line
  # indented by one blank and an empty line written as " .".
  file(READ ${CMAKE_SOURCE_DIR}/LICENSE qk_license)
  string(FIND "${qk_license}" "Permission is hereby granted" qk_terms_start)
  string(SUBSTRING "${qk_license}" ${qk_terms_start} -1 qk_terms)
  string(STRIP "${qk_terms}" qk_terms)
  string(REPLACE "\n\n" "\n.\n" qk_terms "${qk_terms}")
  string(REPLACE "\n" "\n " QK_LICENSE_TERMS " ${qk_terms}")
  configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${QK_DOC_OUT}/copyright @ONLY)

  install(TARGETS quarry kalimba RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped install also loses .comment, the compilers' version strings
  # that the start-up files bring in.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(tool $<TARGET_FILE_NAME:quarry> $<TARGET_FILE_NAME:kalimba>)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${tool}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
  install(FILES ${QK_DOC_OUT}/quarry.1.gz ${QK_DOC_OUT}/kalimba.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${QK_DOC_OUT}/README.md.gz ${QK_DOC_OUT}/changelog.gz ${QK_DOC_OUT}/copyright
          DESTINATION ${QK_DOC_DIR})
  # Every page the README links to, under the names it links by: the pages
  # stay uncompressed, so that the links lead to them.
  file(GLOB qk_doc_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
  install(FILES ${qk_doc_pages} DESTINATION ${QK_DOC_DIR}/docs)
endif()

set(CPACK_PACKAGE_NAME ${QK_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "The quarry and kalimba developers")
set(CPACK_PACKAGE_CONTACT ${QK_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Extract and pack LAB archives, convert IMC/IMU music to WAV and back")
set(CPACK_PACKAGE_DESCRIPTION "\
Two command-line tools for the data files of a game, for the people who
preserve, study and mod them. quarry writes every entry of a LAB archive
into a file of its own, rebuilding the entries stored in the MCMP block
container and decoding their VIMA audio blocks into 16-bit PCM; it lists
and tests archives, and packs a directory back into one, in the layout of
the original if asked and with the music encoded as VIMA. kalimba
rewraps the audio of an IMC/IMU music file into a RIFF/WAVE file with a
44-byte header that any player opens, and a WAV back into an IMC.

Results are exact to the byte. Bad or hostile input gets a clear error
line and never costs data outside the target.")
set(CPACK_SYSTEM_NAME ${QK_PACKAGE_SYSTEM})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# Directories made while staging get fixed modes, whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Same bytes from two package builds of one commit: the times and the
# archives' order and owners (see both scripts).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(CPACK_QK_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_QK_PYTHON ${Python3_EXECUTABLE})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack-project.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/cpack-post-build.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # Depends from the libraries the tools link, by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
