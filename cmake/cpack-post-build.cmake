# Run by cpack after it made a package. The .deb already lists its files
# sorted, owned by root, with SOURCE_DATE_EPOCH as every time; a .tar.gz or
# .zip lists them in the order the directories give them up, owned by the
# user who packs, so it is written again from the same staged tree.
foreach(package ${CPACK_PACKAGE_FILES})
  if(package MATCHES "\\.(tar\\.gz|zip)$")
    if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
      message(STATUS "No SOURCE_DATE_EPOCH and no commit: ${package} is left as cpack made it")
      continue()
    endif()
    execute_process(COMMAND "${CPACK_QK_PYTHON}" "${CPACK_QK_SOURCE_DIR}/cmake/reproducible_archive.py"
                            "${package}" "${CPACK_TEMPORARY_DIRECTORY}" "$ENV{SOURCE_DATE_EPOCH}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
