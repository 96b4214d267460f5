# SPDX-License-Identifier: MIT
#
# Reads package_info.txt, what every package says of the program, into TEMPERATURE_REPORT_VENDOR,
# _MAINTAINER, _HOMEPAGE, _UPGRADECODE, _SUMMARY and _DESCRIPTION (its lines joined by line
# feeds).
set(package_info_file ${CMAKE_CURRENT_LIST_DIR}/../../package_info.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${package_info_file})
file(STRINGS ${package_info_file} package_info_lines ENCODING UTF-8 REGEX "^[^#]")
set(package_info_field "")
foreach(line IN LISTS package_info_lines)
    if(line MATCHES "^([A-Za-z]+): (.*)$")
        string(TOUPPER "${CMAKE_MATCH_1}" package_info_field)
        set(TEMPERATURE_REPORT_${package_info_field} "${CMAKE_MATCH_2}")
    elseif(line MATCHES "^ (.*)$" AND package_info_field)
        string(APPEND TEMPERATURE_REPORT_${package_info_field} "\n${CMAKE_MATCH_1}")
    else()
        message(FATAL_ERROR "${package_info_file}: cannot read the line '${line}'")
    endif()
endforeach()
foreach(field IN ITEMS VENDOR MAINTAINER HOMEPAGE UPGRADECODE SUMMARY DESCRIPTION)
    if(NOT TEMPERATURE_REPORT_${field})
        message(FATAL_ERROR "${package_info_file} has no field ${field}")
    endif()
endforeach()
