# SPDX-License-Identifier: MIT
#
# Packs the staged install of a build to unpack anywhere into its archive: one top folder named after
# the archive, entries in the order of their names, so that the bytes do not depend on the
# order in which a file system lists a folder.  With SOURCE_DATE_EPOCH set, as a release sets
# it, every entry carries that time.  CPack's External generator runs this script with the
# CPACK_ variables of the build.
#
# CPACK_TEMPERATURE_REPORT_PROGRAM_SIGNATURE, given to cpack with -D, names a detached
# Authenticode signature of the Windows program (tools/sign_release.sh makes it): the
# program is signed with it before anything is packed, so the zip and the installer hold the
# signed program.
if(CPACK_TEMPERATURE_REPORT_PROGRAM_SIGNATURE)
    find_program(OSSLSIGNCODE_PROGRAM osslsigncode REQUIRED)
    set(program ${CPACK_TEMPORARY_DIRECTORY}/${CPACK_PACKAGE_NAME}.exe)
    # attach-signature then verifies the chain, which fails without the signer's CA; that
    # the signature is attached is read back instead.
    execute_process(COMMAND ${OSSLSIGNCODE_PROGRAM} attach-signature
            -sigin ${CPACK_TEMPERATURE_REPORT_PROGRAM_SIGNATURE} -in ${program} -out ${program}.signed
        OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND ${OSSLSIGNCODE_PROGRAM} extract-signature
            -in ${program}.signed -out ${program}.attached
        OUTPUT_QUIET ERROR_QUIET)
    file(SHA256 ${CPACK_TEMPERATURE_REPORT_PROGRAM_SIGNATURE} wanted)
    if(EXISTS ${program}.attached)
        file(SHA256 ${program}.attached attached)
    endif()
    if(NOT attached STREQUAL wanted)
        message(FATAL_ERROR "pack_archive.cmake: ${CPACK_TEMPERATURE_REPORT_PROGRAM_SIGNATURE} "
            "does not attach to ${program}")
    endif()
    file(RENAME ${program}.signed ${program})
    file(REMOVE ${program}.attached)
    file(CHMOD ${program} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

set(top_folder ${CPACK_PACKAGE_FILE_NAME})
set(stage ${CPACK_TOPLEVEL_DIRECTORY}/archive)
file(REMOVE_RECURSE ${stage})
file(COPY ${CPACK_TEMPORARY_DIRECTORY}/ DESTINATION ${stage}/${top_folder})

# The files alone: an entry for a folder would bring the folder's files again, unsorted.
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE ${stage} ${stage}/${top_folder}/*)
list(SORT entries)
list(JOIN entries "\n" entry_lines)
file(WRITE ${stage}/entries.txt "${entry_lines}\n")

if(CPACK_TEMPERATURE_REPORT_ARCHIVE STREQUAL "zip")
    set(archive ${CPACK_TOPLEVEL_DIRECTORY}/${top_folder}.zip)
    set(tar_options cf ${archive} --format=zip)
else()
    set(archive ${CPACK_TOPLEVEL_DIRECTORY}/${top_folder}.tar.gz)
    set(tar_options czf ${archive} --format=gnutar)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar ${tar_options} --files-from=entries.txt
    WORKING_DIRECTORY ${stage}
    COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_EXTERNAL_BUILT_PACKAGES ${archive})

# A Windows build has its installer too.
if(CPACK_TEMPERATURE_REPORT_MSI_ARCH)
    include(${CMAKE_CURRENT_LIST_DIR}/pack_msi.cmake)
    list(APPEND CPACK_EXTERNAL_BUILT_PACKAGES ${msi_package})
endif()
