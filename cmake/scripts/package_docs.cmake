# SPDX-License-Identifier: MIT
#
# Writes the packages' documents, from LICENSE and CHANGELOG.md, the one release history
# (its headings as cmake/modules/changelog.cmake reads them):
#   copyright      in Debian's machine-readable format, with the licence text of LICENSE
#   changelog      in Debian's changelog format
#   rpm-changelog  the %changelog of an RPM package, each release as package release RELEASE
# Run as a script at build time:
#   cmake -DPACKAGE=name -DVERSION=x.y.z -DRELEASE=n -DMAINTAINER="Name <address>"
#         -DUPSTREAM_NAME=name -DLICENSE_FILE=path -DCHANGELOG_FILE=path -DOUTPUT_DIR=dir
#         -P package_docs.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../modules/changelog.cmake)

foreach(variable IN ITEMS PACKAGE VERSION RELEASE MAINTAINER UPSTREAM_NAME LICENSE_FILE
        CHANGELOG_FILE OUTPUT_DIR)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "package_docs.cmake: ${variable} is not set")
    endif()
endforeach()

# The licence: its copyright line without "Copyright (c)", and the text below that line, each
# line indented by one space and each empty line written as " .".
file(STRINGS ${LICENSE_FILE} license_lines ENCODING UTF-8)
set(holders "")
set(license_text "")
foreach(line IN LISTS license_lines)
    if(holders STREQUAL "")
        if(line MATCHES "^Copyright (\\([cC]\\) )?(.+)$")
            set(holders "${CMAKE_MATCH_2}")
        endif()
    elseif(line STREQUAL "")
        string(APPEND license_text " .\n")
    else()
        string(APPEND license_text " ${line}\n")
    endif()
endforeach()
if(holders STREQUAL "")
    message(FATAL_ERROR "package_docs.cmake: ${LICENSE_FILE} has no copyright line")
endif()
string(REGEX REPLACE "^ \\.\n" "" license_text "${license_text}")

file(WRITE ${OUTPUT_DIR}/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${UPSTREAM_NAME}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holders}\n"
    "License: Expat\n"
    "${license_text}")

# The day of the week of a date, 0 for Sunday (Sakamoto's method).
function(day_of_week year month day out)
    set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
    math(EXPR month_index "${month} - 1")
    list(GET month_offsets ${month_index} month_offset)
    if(month LESS 3)
        math(EXPR year "${year} - 1")
    endif()
    math(EXPR weekday
        "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${month_offset} + ${day}) % 7")
    set(${out} ${weekday} PARENT_SCOPE)
endfunction()

# The changelog: each release's heading opens an entry, stamped with its date and time
# (midnight where it gives none), each "- " line starts a change, and an indented line goes on
# with the change before it.  What stands under Unreleased is no release's.
set(weekdays Sun Mon Tue Wed Thu Fri Sat)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
file(STRINGS ${CHANGELOG_FILE} changelog_lines ENCODING UTF-8)
set(changelog "")
set(rpm_changelog "")
set(entry_trailer "")
set(newest_version "")
set(unreleased OFF)
foreach(line IN LISTS changelog_lines)
    if(line STREQUAL TEMPERATURE_REPORT_UNRELEASED_HEADING)
        set(unreleased ON)
    elseif(line MATCHES "${TEMPERATURE_REPORT_RELEASE_HEADING}")
        set(unreleased OFF)
        set(entry_version ${CMAKE_MATCH_1})
        set(year ${CMAKE_MATCH_2})
        math(EXPR month "1${CMAKE_MATCH_3} - 100")
        math(EXPR day "1${CMAKE_MATCH_4} - 100")
        set(time "${CMAKE_MATCH_6}")
        if(time STREQUAL "")
            set(time 00:00:00)
        endif()
        if(newest_version STREQUAL "")
            set(newest_version ${entry_version})
        endif()
        day_of_week(${year} ${month} ${day} weekday)
        list(GET weekdays ${weekday} weekday_name)
        math(EXPR month_index "${month} - 1")
        list(GET months ${month_index} month_name)
        string(APPEND changelog "${entry_trailer}"
            "${PACKAGE} (${entry_version}) unstable; urgency=medium\n\n")
        set(entry_trailer "\n -- ${MAINTAINER}  ${weekday_name}, ${CMAKE_MATCH_4} ${month_name} ${year} ${time} +0000\n\n")
        if(NOT rpm_changelog STREQUAL "")
            string(APPEND rpm_changelog "\n")
        endif()
        string(APPEND rpm_changelog "* ${weekday_name} ${month_name} ${CMAKE_MATCH_4} ${year} "
            "${MAINTAINER} - ${entry_version}-${RELEASE}\n")
    elseif(newest_version STREQUAL "" OR unreleased)
        continue() # the preamble, and what is not released yet
    elseif(line MATCHES "^- (.*)$")
        string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
        string(APPEND rpm_changelog "- ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  +(.*)$")
        string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
        string(APPEND rpm_changelog "  ${CMAKE_MATCH_1}\n")
    elseif(NOT line STREQUAL "")
        message(FATAL_ERROR "package_docs.cmake: ${CHANGELOG_FILE}: cannot read the line '${line}'")
    endif()
endforeach()
if(NOT newest_version STREQUAL VERSION)
    message(FATAL_ERROR "package_docs.cmake: the newest release in ${CHANGELOG_FILE} is "
        "'${newest_version}', but the project's version is ${VERSION}")
endif()
string(REGEX REPLACE "\n\n$" "\n" entry_trailer "${entry_trailer}")
file(WRITE ${OUTPUT_DIR}/changelog "${changelog}${entry_trailer}")
file(WRITE ${OUTPUT_DIR}/rpm-changelog "${rpm_changelog}")
