# SPDX-License-Identifier: MIT
#
# What each package of a glibc build holds, read by CPack for each generator: the program
# and its manual page, with the Debian copyright and changelog in the Debian package (the
# install's own documents), and with the licence in the RPM package, whose changelog is in
# its header.
if(CPACK_GENERATOR STREQUAL "RPM")
    set(CPACK_RPM_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL program rpm)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
endif()
