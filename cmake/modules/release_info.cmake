# SPDX-License-Identifier: MIT
#
# What the release files say besides the version and the date of CHANGELOG.md: the copyright
# line, read from LICENSE, and TEMPERATURE_REPORT_EPOCH, the moment in seconds for what
# stamps a time.  It is SOURCE_DATE_EPOCH where that is set, else the commit's time, so that
# a rebuild of the same commit says the same: in a source archive, git archive has written
# the commit's time below; in a clone, git tells it.  Only a tree that is neither takes now.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE TEMPERATURE_REPORT_COPYRIGHT
    REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT TEMPERATURE_REPORT_COPYRIGHT)
    message(FATAL_ERROR "LICENSE has no line that starts with 'Copyright '")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

set(archived_commit_time "$Format:%ct$")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(last_commit_time "")
elseif(archived_commit_time MATCHES "^[0-9]+$")
    set(last_commit_time ${archived_commit_time})
else()
    find_package(Git QUIET)
    if(Git_FOUND)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE git_top_level OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        # Only this project's own history counts, not that of a repository around it.
        file(REAL_PATH ${PROJECT_SOURCE_DIR} real_source_dir)
        if(git_top_level STREQUAL real_source_dir)
            execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE last_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        endif()
    endif()
endif()
if(last_commit_time)
    set(TEMPERATURE_REPORT_EPOCH ${last_commit_time})
else()
    # string(TIMESTAMP) takes its time from SOURCE_DATE_EPOCH when that is set.
    string(TIMESTAMP TEMPERATURE_REPORT_EPOCH "%s" UTC)
endif()
