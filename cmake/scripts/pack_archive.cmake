# SPDX-License-Identifier: MIT
#
# Packs the staged install of a build to unpack anywhere into its archive: one top folder named after
# the archive, entries in the order of their names, so that the bytes do not depend on the
# order in which a file system lists a folder.  With SOURCE_DATE_EPOCH set, as a release sets
# it, every entry carries that time.  CPack's External generator runs this script with the
# CPACK_ variables of the build.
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
