# Read by cpack before it makes each package. Every time in the packages is
# SOURCE_DATE_EPOCH; when none is given, it is the time of the source tree's
# last commit, so that two package builds of one commit give the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_QK_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE qk_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE qk_git_failed ERROR_QUIET)
  if(NOT qk_git_failed AND qk_commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${qk_commit_time})
  endif()
endif()
