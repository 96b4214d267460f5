# SPDX-License-Identifier: MIT
#
# What the program of a target's build embeds of this machine's packages: the link writes its
# map, from which cmake/scripts/embedded_notices.cmake reads the packages that own the files
# it took (TEMPERATURE_REPORT_EMBEDDED, one a line) and copies their copyright files into
# TEMPERATURE_REPORT_NOTICES.  A download that holds the program holds these notices beside
# it; a .deb or an RPM package, whose program takes the system's C library at run time, holds
# none of them.
if(TEMPERATURE_REPORT_TARGET)
    set(TEMPERATURE_REPORT_EMBEDDED ${PROJECT_BINARY_DIR}/embedded.txt)
    set(TEMPERATURE_REPORT_NOTICES ${PROJECT_BINARY_DIR}/notices)
    set(link_map ${PROJECT_BINARY_DIR}/temperature_report.map)
    target_link_options(temperature_report PRIVATE LINKER:-Map=${link_map})
    add_custom_command(TARGET temperature_report POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DMAP=${link_map} -DEMBEDDED=${TEMPERATURE_REPORT_EMBEDDED}
            -DNOTICES=${TEMPERATURE_REPORT_NOTICES}
            -P ${PROJECT_SOURCE_DIR}/cmake/scripts/embedded_notices.cmake
        BYPRODUCTS ${TEMPERATURE_REPORT_EMBEDDED}
        VERBATIM)
endif()
