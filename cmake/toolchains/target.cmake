# SPDX-License-Identifier: MIT
#
# The toolchain of every target in targets.txt, with Debian's gcc for the target:
#   linux, musl    static position-independent programs on Debian's musl-dev for the target
#   linux, glibc   dynamic programs on the target's glibc, whose libc6 (through dpkg multiarch)
#                  lets qemu-user run them and dpkg-shlibdeps read their dependencies
#   windows        programs on the Windows CRT, with MinGW-w64, run by wine
# TEMPERATURE_REPORT_TARGET names the row, TEMPERATURE_REPORT_C_LIBRARY the C library of a
# Linux target; a foreign target is a cross build whose tests run the program under the row's
# runner.
include(${CMAKE_CURRENT_LIST_DIR}/../modules/targets.cmake)
set(TEMPERATURE_REPORT_TARGET "" CACHE STRING "Target: a row of targets.txt")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TEMPERATURE_REPORT_TARGET
    TEMPERATURE_REPORT_C_LIBRARY)
temperature_report_target("${TEMPERATURE_REPORT_TARGET}" target)
set(TEMPERATURE_REPORT_DEBIAN_ARCH ${target_debian})
set(TEMPERATURE_REPORT_RPM_ARCH ${target_rpm})

set(CMAKE_SYSTEM_PROCESSOR ${target_arch})
set(CMAKE_CXX_COMPILER ${target_triple}-g++)

if(target_system STREQUAL "windows")
    set(CMAKE_SYSTEM_NAME Windows)
    set(CMAKE_RC_COMPILER ${target_triple}-windres)
    set(CMAKE_FIND_ROOT_PATH /usr/${target_triple})
    find_program(TEMPERATURE_REPORT_RUNNER NAMES ${target_runner} HINTS /usr/lib/wine)
elseif(target_system STREQUAL "linux")
    set(TEMPERATURE_REPORT_C_LIBRARY musl CACHE STRING "C library: musl or glibc")
    if(NOT target_arch STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
        set(CMAKE_SYSTEM_NAME Linux)
        find_program(TEMPERATURE_REPORT_RUNNER NAMES ${target_runner} ${target_runner}-static)
    endif()
    if(TEMPERATURE_REPORT_C_LIBRARY STREQUAL "musl")
        set(MUSL_INCLUDE_DIR /usr/include/${target_musl})
        set(MUSL_LIBRARY_DIR /usr/lib/${target_musl})
        if(NOT EXISTS ${MUSL_LIBRARY_DIR}/rcrt1.o)
            message(FATAL_ERROR "musl for ${TEMPERATURE_REPORT_TARGET} is not installed: it is "
                "Debian's package musl-dev, for a foreign architecture musl-dev:${target_debian} "
                "after dpkg --add-architecture")
        endif()
        configure_file(${CMAKE_CURRENT_LIST_DIR}/musl-static-pie.specs.in
            ${CMAKE_BINARY_DIR}/musl-static-pie.specs @ONLY)
        set(CMAKE_CXX_FLAGS_INIT -specs=${CMAKE_BINARY_DIR}/musl-static-pie.specs)
        set(CMAKE_EXE_LINKER_FLAGS_INIT -specs=${CMAKE_BINARY_DIR}/musl-static-pie.specs)
        set(CMAKE_FIND_ROOT_PATH ${MUSL_LIBRARY_DIR})
    elseif(TEMPERATURE_REPORT_C_LIBRARY STREQUAL "glibc")
        if(CMAKE_SYSTEM_NAME)
            if(NOT EXISTS /lib/${target_triple}/libc.so.6)
                message(FATAL_ERROR "the C library for ${TEMPERATURE_REPORT_TARGET}, which the "
                    "tests run the program with, is not installed: it is Debian's package "
                    "libc6:${target_debian}, after dpkg --add-architecture")
            endif()
            set(CMAKE_FIND_ROOT_PATH /usr/${target_triple})
        endif()
    else()
        message(FATAL_ERROR "TEMPERATURE_REPORT_C_LIBRARY is '${TEMPERATURE_REPORT_C_LIBRARY}'; "
            "set it to musl or glibc")
    endif()
else()
    message(FATAL_ERROR "targets.txt: the system of ${TEMPERATURE_REPORT_TARGET} is "
        "'${target_system}'; it must be linux or windows")
endif()
if(TEMPERATURE_REPORT_RUNNER)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TEMPERATURE_REPORT_RUNNER})
endif()

# Programs come from the build machine; nothing else is looked up in it.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
