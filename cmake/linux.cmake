# SPDX-License-Identifier: MIT
#
# Linux programs for one of six targets, with Debian's gcc for the target:
#   musl   static position-independent programs on Debian's musl-dev for the target
#   glibc  dynamic programs on the target's glibc, whose libc6 (through dpkg multiarch) lets
#          qemu-user run them and dpkg-shlibdeps read their dependencies
# TEMPERATURE_REPORT_ARCH names the target, TEMPERATURE_REPORT_C_LIBRARY the C library; a
# foreign target is a cross build whose tests run the program under qemu-user.
set(TEMPERATURE_REPORT_ARCH "" CACHE STRING
    "Target: x86_64, aarch64, armv7, i686, ppc64le or s390x")
set(TEMPERATURE_REPORT_C_LIBRARY musl CACHE STRING "C library: musl or glibc")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TEMPERATURE_REPORT_ARCH
    TEMPERATURE_REPORT_C_LIBRARY)

# Per target: gcc's target name, musl's folder name, qemu-user's name, Debian's architecture.
set(linux_target_x86_64 x86_64-linux-gnu x86_64-linux-musl x86_64 amd64)
set(linux_target_aarch64 aarch64-linux-gnu aarch64-linux-musl aarch64 arm64)
set(linux_target_armv7 arm-linux-gnueabihf arm-linux-musleabihf arm armhf)
set(linux_target_i686 i686-linux-gnu i386-linux-musl i386 i386)
set(linux_target_ppc64le powerpc64le-linux-gnu powerpc64le-linux-musl ppc64le ppc64el)
set(linux_target_s390x s390x-linux-gnu s390x-linux-musl s390x s390x)
if(NOT DEFINED linux_target_${TEMPERATURE_REPORT_ARCH})
    message(FATAL_ERROR "TEMPERATURE_REPORT_ARCH is '${TEMPERATURE_REPORT_ARCH}'; set it to "
        "x86_64, aarch64, armv7, i686, ppc64le or s390x")
endif()
list(GET linux_target_${TEMPERATURE_REPORT_ARCH} 0 GNU_TARGET)
list(GET linux_target_${TEMPERATURE_REPORT_ARCH} 1 musl_name)
list(GET linux_target_${TEMPERATURE_REPORT_ARCH} 2 qemu_name)
list(GET linux_target_${TEMPERATURE_REPORT_ARCH} 3 TEMPERATURE_REPORT_DEBIAN_ARCH)

if(NOT TEMPERATURE_REPORT_ARCH STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
    set(CMAKE_SYSTEM_NAME Linux)
    find_program(QEMU_${qemu_name} NAMES qemu-${qemu_name} qemu-${qemu_name}-static)
    if(QEMU_${qemu_name})
        set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_${qemu_name}})
    endif()
endif()
set(CMAKE_SYSTEM_PROCESSOR ${TEMPERATURE_REPORT_ARCH})
set(CMAKE_CXX_COMPILER ${GNU_TARGET}-g++)

if(TEMPERATURE_REPORT_C_LIBRARY STREQUAL "musl")
    set(MUSL_INCLUDE_DIR /usr/include/${musl_name})
    set(MUSL_LIBRARY_DIR /usr/lib/${musl_name})
    if(NOT EXISTS ${MUSL_LIBRARY_DIR}/rcrt1.o)
        message(FATAL_ERROR "musl for ${TEMPERATURE_REPORT_ARCH} is not installed: it is Debian's "
            "package musl-dev, for a foreign architecture musl-dev:ARCH after dpkg --add-architecture")
    endif()
    configure_file(${CMAKE_CURRENT_LIST_DIR}/musl-static-pie.specs.in
        ${CMAKE_BINARY_DIR}/musl-static-pie.specs @ONLY)
    set(CMAKE_CXX_FLAGS_INIT -specs=${CMAKE_BINARY_DIR}/musl-static-pie.specs)
    set(CMAKE_EXE_LINKER_FLAGS_INIT -specs=${CMAKE_BINARY_DIR}/musl-static-pie.specs)
    set(CMAKE_FIND_ROOT_PATH ${MUSL_LIBRARY_DIR})
elseif(TEMPERATURE_REPORT_C_LIBRARY STREQUAL "glibc")
    if(CMAKE_SYSTEM_NAME AND NOT EXISTS /lib/${GNU_TARGET}/libc.so.6)
        message(FATAL_ERROR "the C library for ${TEMPERATURE_REPORT_ARCH}, which the tests run the "
            "program with, is not installed: it is Debian's package "
            "libc6:${TEMPERATURE_REPORT_DEBIAN_ARCH}, after dpkg --add-architecture")
    endif()
    set(CMAKE_FIND_ROOT_PATH /usr/${GNU_TARGET})
else()
    message(FATAL_ERROR "TEMPERATURE_REPORT_C_LIBRARY is '${TEMPERATURE_REPORT_C_LIBRARY}'; set it "
        "to musl or glibc")
endif()

# Programs come from the build machine; nothing else is looked up in it.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
