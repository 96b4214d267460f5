# SPDX-License-Identifier: MIT
#
# Reads the table of targets (targets.txt at the top of the source tree).
#
# temperature_report_target(NAME PREFIX): sets PREFIX_arch, PREFIX_system, PREFIX_triple,
# PREFIX_musl, PREFIX_runner, PREFIX_debian, PREFIX_rpm, PREFIX_oci, PREFIX_downloads (a list) and
# PREFIX_header from the row NAME, "-" read as empty; stops with the names of the rows when there is no such row.
# temperature_report_target_names(OUTPUT): the names of all rows, in the table's order.
set(TEMPERATURE_REPORT_TARGETS_FILE ${CMAKE_CURRENT_LIST_DIR}/../../targets.txt)
set(temperature_report_target_columns arch system triple musl runner debian rpm oci downloads header)

function(temperature_report_target_rows output)
    file(STRINGS ${TEMPERATURE_REPORT_TARGETS_FILE} lines REGEX "^[^#]")
    set(rows)
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "[ \t]+" ";" row "${line}")
        list(LENGTH row length)
        if(NOT length EQUAL 11)
            message(FATAL_ERROR "${TEMPERATURE_REPORT_TARGETS_FILE}: a row needs 11 columns: ${line}")
        endif()
        string(REPLACE ";" "|" row "${row}")
        list(APPEND rows "${row}")
    endforeach()
    set(${output} ${rows} PARENT_SCOPE)
endfunction()

function(temperature_report_target_names output)
    temperature_report_target_rows(rows)
    set(names)
    foreach(row IN LISTS rows)
        string(REGEX REPLACE "\\|.*" "" name "${row}")
        list(APPEND names ${name})
    endforeach()
    set(${output} ${names} PARENT_SCOPE)
endfunction()

function(temperature_report_target name prefix)
    temperature_report_target_rows(rows)
    foreach(row IN LISTS rows)
        string(REPLACE "|" ";" row "${row}")
        list(POP_FRONT row row_name)
        if(row_name STREQUAL name)
            foreach(column IN LISTS temperature_report_target_columns)
                list(POP_FRONT row value)
                if(value STREQUAL "-")
                    set(value "")
                endif()
                string(REPLACE "," ";" value "${value}")
                set(${prefix}_${column} "${value}" PARENT_SCOPE)
            endforeach()
            return()
        endif()
    endforeach()
    temperature_report_target_names(names)
    list(JOIN names ", " names)
    message(FATAL_ERROR "no target named '${name}' in ${TEMPERATURE_REPORT_TARGETS_FILE}; "
        "its targets are ${names}")
endfunction()
