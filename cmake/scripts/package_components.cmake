# SPDX-License-Identifier: MIT
#
# What each package of a glibc build holds, read by CPack for each generator: the program
# and its manual page (the component "program"), with the Debian copyright and changelog in
# the Debian package, and with the licence in the RPM package, whose changelog is in its
# header.
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL program debian)
elseif(CPACK_GENERATOR STREQUAL "RPM")
    set(CPACK_RPM_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL program rpm)
endif()
