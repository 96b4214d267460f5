# SPDX-License-Identifier: MIT
#
# The headings of CHANGELOG.md, the one place of a release's version, date and time: a
# release is "## VERSION - YYYY-MM-DD HH:MM:SS UTC", as tools/prepare_release.sh writes it,
# or "## VERSION - YYYY-MM-DD" for one made at midnight; what is not released yet stands
# under "## Unreleased", above them.  Also read as a script by cmake/scripts/package_docs.cmake.
#
# temperature_report_changelog(FILE): sets TEMPERATURE_REPORT_VERSION and
# TEMPERATURE_REPORT_RELEASE_DATE (YYYY-MM-DD) from the newest release, and says so when
# changes stand under Unreleased, which belong to no release.
set(TEMPERATURE_REPORT_RELEASE_HEADING
    "^## ([0-9]+\\.[0-9]+\\.[0-9]+) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])( ([0-9][0-9]:[0-9][0-9]:[0-9][0-9]) UTC)?$")
set(TEMPERATURE_REPORT_UNRELEASED_HEADING "## Unreleased")

function(temperature_report_changelog file)
    file(STRINGS ${file} lines ENCODING UTF-8 REGEX "^(## |- )")
    set(unreleased_changes 0)
    set(section "")
    foreach(line IN LISTS lines)
        if(line STREQUAL TEMPERATURE_REPORT_UNRELEASED_HEADING)
            set(section unreleased)
        elseif(line MATCHES "${TEMPERATURE_REPORT_RELEASE_HEADING}")
            set(TEMPERATURE_REPORT_VERSION ${CMAKE_MATCH_1} PARENT_SCOPE)
            set(TEMPERATURE_REPORT_RELEASE_DATE "${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4}"
                PARENT_SCOPE)
            if(unreleased_changes GREATER 0)
                message(STATUS "${file}: ${unreleased_changes} changes under Unreleased are no part "
                    "of ${CMAKE_MATCH_1}, nor of its packages' changelogs")
            endif()
            return()
        elseif(line MATCHES "^## ")
            message(FATAL_ERROR "${file}: a heading that is neither a release "
                "('## VERSION - YYYY-MM-DD HH:MM:SS UTC') nor '## Unreleased': ${line}")
        elseif(section STREQUAL "unreleased")
            math(EXPR unreleased_changes "${unreleased_changes} + 1")
        endif()
    endforeach()
    message(FATAL_ERROR "${file} has no release heading ('## VERSION - YYYY-MM-DD HH:MM:SS UTC')")
endfunction()
