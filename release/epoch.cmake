# Writes the time that goes into every file of the release, in seconds since
# 1970: SOURCE_DATE_EPOCH where it is set, else the time of the last commit.
# The file is rewritten only when the time changes, so that a build at the
# same commit makes nothing again.
#   cmake -DSOURCE_DIR=<checkout> -DOUT=<file> -P epoch.cmake
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the release takes its time from the last commit: ${SOURCE_DIR} is not a git "
                        "checkout (or set SOURCE_DATE_EPOCH)")
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: '${epoch}'")
endif()
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL "${epoch}\n")
  file(WRITE "${OUT}" "${epoch}\n")
endif()
