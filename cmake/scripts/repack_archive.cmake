# SPDX-License-Identifier: MIT
#
# Packs a Windows build's zip and installer again from what its zip holds, as CPack packed
# them (cmake/scripts/pack_archive.cmake), without building anything: tools/release.sh signs
# a release this way.  With CPACK_TEMPERATURE_REPORT_PROGRAM_SIGNATURE, the program is signed
# with that detached signature first.
#
# usage: cmake -DCPACK_CONFIG=BUILD/CPackConfig.cmake -DSTAGE=FOLDER -DOUTPUT=FOLDER
#              [-DCPACK_TEMPERATURE_REPORT_PROGRAM_SIGNATURE=SIG] -P repack_archive.cmake
#   CPACK_CONFIG  the configured build's CPack settings: the names, the version, the tools
#   STAGE         the zip's top folder, unpacked; its program is signed in place
#   OUTPUT        an empty folder, which takes the zip and the installer, and the stages of each
# Reads CPACK_CONFIG and STAGE; writes STAGE's program and OUTPUT alone.
foreach(variable IN ITEMS CPACK_CONFIG STAGE OUTPUT)
    if(NOT ${variable})
        message(FATAL_ERROR "repack_archive.cmake: give -D${variable}=")
    endif()
endforeach()
include(${CPACK_CONFIG})
set(CPACK_TEMPORARY_DIRECTORY ${STAGE})
set(CPACK_TOPLEVEL_DIRECTORY ${OUTPUT})
include(${CMAKE_CURRENT_LIST_DIR}/pack_archive.cmake)
