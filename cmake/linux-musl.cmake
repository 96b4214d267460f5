# SPDX-License-Identifier: MIT
#
# Static position-independent Linux programs on musl, with Debian's gcc for the target and
# Debian's musl-dev for it.  TEMPERATURE_REPORT_ARCH names the target; a foreign one is a
# cross build whose tests run the program under qemu-user.
set(TEMPERATURE_REPORT_ARCH "" CACHE STRING
    "Target of the static build: x86_64, aarch64, armv7, i686, ppc64le or s390x")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TEMPERATURE_REPORT_ARCH)

# Per target: gcc's target name, musl's folder name, and qemu-user's name.
set(musl_target_x86_64 x86_64-linux-gnu x86_64-linux-musl x86_64)
set(musl_target_aarch64 aarch64-linux-gnu aarch64-linux-musl aarch64)
set(musl_target_armv7 arm-linux-gnueabihf arm-linux-musleabihf arm)
set(musl_target_i686 i686-linux-gnu i386-linux-musl i386)
set(musl_target_ppc64le powerpc64le-linux-gnu powerpc64le-linux-musl ppc64le)
set(musl_target_s390x s390x-linux-gnu s390x-linux-musl s390x)
if(NOT DEFINED musl_target_${TEMPERATURE_REPORT_ARCH})
    message(FATAL_ERROR "TEMPERATURE_REPORT_ARCH is '${TEMPERATURE_REPORT_ARCH}'; set it to "
        "x86_64, aarch64, armv7, i686, ppc64le or s390x")
endif()
list(GET musl_target_${TEMPERATURE_REPORT_ARCH} 0 GNU_TARGET)
list(GET musl_target_${TEMPERATURE_REPORT_ARCH} 1 musl_name)
list(GET musl_target_${TEMPERATURE_REPORT_ARCH} 2 qemu_name)

set(TEMPERATURE_REPORT_C_LIBRARY musl)
if(NOT TEMPERATURE_REPORT_ARCH STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
    set(CMAKE_SYSTEM_NAME Linux)
    find_program(QEMU_${qemu_name} NAMES qemu-${qemu_name} qemu-${qemu_name}-static)
    if(QEMU_${qemu_name})
        set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_${qemu_name}})
    endif()
endif()
set(CMAKE_SYSTEM_PROCESSOR ${TEMPERATURE_REPORT_ARCH})
set(CMAKE_CXX_COMPILER ${GNU_TARGET}-g++)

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

# Programs come from the build machine; nothing else is looked up in it.
set(CMAKE_FIND_ROOT_PATH ${MUSL_LIBRARY_DIR})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
