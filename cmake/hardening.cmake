# SPDX-License-Identifier: MIT
#
# Hardening of the optimised Linux builds: what Debian's dpkg-buildflags gives with
# hardening=+all, with fortification at level 3, plus stack-clash and control-flow protection.
# Fortification needs optimisation, so a Debug build goes without all of it; the sanitized
# build keeps the instrumentation it has.
#
# A checker that looks for __stack_chk_fail finds no stack protector here: the compiler adds
# the guard only to functions with a local array or a local whose address is taken, and this
# program has none.  The flag stays, so that any such function gets its guard.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT TEMPERATURE_REPORT_SANITIZE
        AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    set(TEMPERATURE_REPORT_HARDENED ON)
else()
    set(TEMPERATURE_REPORT_HARDENED OFF)
endif()

if(TEMPERATURE_REPORT_HARDENED)
    # A position-independent executable; a static build links as one through -static-pie,
    # which a -pie after it would undo.
    set_target_properties(temperature_report PROPERTIES POSITION_INDEPENDENT_CODE ON)
    if(NOT TEMPERATURE_REPORT_STATIC)
        include(CheckPIESupported)
        check_pie_supported(LANGUAGES CXX)
    endif()

    # A compiler that defines _FORTIFY_SOURCE itself would warn about a second definition.
    target_compile_options(temperature_report PRIVATE
        -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 -fstack-protector-strong -fstack-clash-protection)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
        target_compile_options(temperature_report PRIVATE -fcf-protection)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
        target_compile_options(temperature_report PRIVATE -mbranch-protection=standard)
    endif()
    target_link_options(temperature_report PRIVATE LINKER:-z,relro LINKER:-z,now)
endif()
