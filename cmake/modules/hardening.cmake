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
#
# The static builds on musl keep what their start-up applies.  musl has no fortified
# functions, and its static start-up leaves relocated read-only data writable, so those
# binaries carry no RELRO segment that would claim otherwise: a program that reads no input
# gives up both for a start-up as cheap as a process can be.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT TEMPERATURE_REPORT_SANITIZE
        AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    set(TEMPERATURE_REPORT_HARDENED ON)
else()
    set(TEMPERATURE_REPORT_HARDENED OFF)
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        message(STATUS "The build type '${CMAKE_BUILD_TYPE}' gets none of the project's hardening "
            "(a distribution's own flags still apply), and the suite has no hardening test: "
            "that needs Release, RelWithDebInfo or MinSizeRel, without the sanitizers")
    endif()
endif()

# Every Linux program is position-independent, whatever the build type, and says so on its
# command lines, where a distribution's build log checker looks for it.  The musl toolchain
# links static-pie itself; on glibc the linker is asked for PIE.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set_target_properties(temperature_report PROPERTIES POSITION_INDEPENDENT_CODE ON)
    if(TEMPERATURE_REPORT_C_LIBRARY STREQUAL "glibc")
        include(CheckPIESupported)
        check_pie_supported(LANGUAGES CXX)
    endif()
endif()

if(TEMPERATURE_REPORT_HARDENED)
    target_compile_options(temperature_report PRIVATE
        -fstack-protector-strong -fstack-clash-protection)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
        target_compile_options(temperature_report PRIVATE -fcf-protection)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
        target_compile_options(temperature_report PRIVATE -mbranch-protection=standard)
    endif()

    if(TEMPERATURE_REPORT_C_LIBRARY STREQUAL "glibc")
        # A distribution that sets its own level in the flags (-Wp,-D_FORTIFY_SOURCE=2) keeps
        # it; a second definition would only warn.  A compiler that defines _FORTIFY_SOURCE
        # itself is told to forget its own.
        if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
            set(TEMPERATURE_REPORT_FORTIFY_FLAGS -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)
            target_compile_options(temperature_report PRIVATE ${TEMPERATURE_REPORT_FORTIFY_FLAGS})
        endif()
        target_link_options(temperature_report PRIVATE LINKER:-z,relro LINKER:-z,now)
    else()
        target_link_options(temperature_report PRIVATE LINKER:-z,norelro)
    endif()
endif()
