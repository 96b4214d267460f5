# SPDX-License-Identifier: MIT
#
# What the release files say besides the version: the copyright line, read from LICENSE, and
# the release date.  The date is SOURCE_DATE_EPOCH's where that is set, else the last commit's,
# so that a rebuild of the same commit says the same; only a tree outside git takes today's.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE TEMPERATURE_REPORT_COPYRIGHT
    REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT TEMPERATURE_REPORT_COPYRIGHT)
    message(FATAL_ERROR "LICENSE has no line that starts with 'Copyright '")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

# string(TIMESTAMP) takes its time from SOURCE_DATE_EPOCH when that is set.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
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
    set(ENV{SOURCE_DATE_EPOCH} ${last_commit_time})
    string(TIMESTAMP TEMPERATURE_REPORT_DATE "%Y-%m-%d" UTC)
    unset(ENV{SOURCE_DATE_EPOCH})
else()
    string(TIMESTAMP TEMPERATURE_REPORT_DATE "%Y-%m-%d" UTC)
endif()
