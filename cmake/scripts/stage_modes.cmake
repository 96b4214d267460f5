# SPDX-License-Identifier: MIT
#
# Run by CPack on the staged install, before it packs it: every folder is made 0755.  CMake
# makes an install's folders through the builder's umask, which 077 would make 0700; the
# files take their modes from install() alone.
file(GLOB_RECURSE staged LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
set(folders ${CPACK_TEMPORARY_DIRECTORY})
foreach(path IN LISTS staged)
    if(IS_DIRECTORY ${path} AND NOT IS_SYMLINK ${path})
        list(APPEND folders ${path})
    endif()
endforeach()
file(CHMOD ${folders} PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
