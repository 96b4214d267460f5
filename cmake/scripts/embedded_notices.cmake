# SPDX-License-Identifier: MIT
#
# What the program embeds of this machine's packages, read from the map its link wrote: the
# start files the linker loaded and the archives it took a member of (a shared library is
# loaded at run time, not embedded).  Each file is looked up in dpkg's database, and each
# package that owns one gives its copyright file, /usr/share/doc/PACKAGE/copyright, which
# goes with every copy of the program.
#
# usage: cmake -DMAP=FILE -DEMBEDDED=FILE -DNOTICES=FOLDER -P embedded_notices.cmake
#   writes EMBEDDED, one package a line as dpkg names it (PACKAGE or PACKAGE:ARCH), sorted,
#   and makes NOTICES anew, holding PACKAGE.copyright for each
file(STRINGS ${MAP} lines)
set(embedded_files)
set(in_archive_members FALSE)
foreach(line IN LISTS lines)
    if(line MATCHES "^Archive member included")
        set(in_archive_members TRUE)
    elseif(in_archive_members AND line MATCHES "^(Discarded|Allocating|Memory Configuration)")
        set(in_archive_members FALSE)
    elseif(in_archive_members AND line MATCHES "^(/[^(]+)\\(")
        list(APPEND embedded_files ${CMAKE_MATCH_1})
    elseif(line MATCHES "^LOAD (/.+\\.o)$")
        list(APPEND embedded_files ${CMAKE_MATCH_1})
    endif()
endforeach()
if(NOT embedded_files)
    message(FATAL_ERROR "embedded_notices.cmake: ${MAP} names no file of this machine that the program embeds")
endif()
set(real_files)
foreach(file IN LISTS embedded_files)
    file(REAL_PATH ${file} real)
    list(APPEND real_files ${real})
endforeach()
list(REMOVE_DUPLICATES real_files)

find_program(DPKG_QUERY_PROGRAM dpkg-query)
if(NOT DPKG_QUERY_PROGRAM)
    message(FATAL_ERROR "embedded_notices.cmake: dpkg-query is not installed: the packages "
        "whose code the program embeds, and their notices, are read from Debian's package database")
endif()
execute_process(COMMAND ${DPKG_QUERY_PROGRAM} --search ${real_files}
    OUTPUT_VARIABLE owners ERROR_VARIABLE unowned RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "embedded_notices.cmake: the program embeds files that no package owns: ${unowned}")
endif()
string(REGEX MATCHALL "[^\n]+" owners "${owners}")
set(packages)
foreach(line IN LISTS owners)
    # "PACKAGE[:ARCH]: PATH"; a path that two packages share lists both, comma-separated.
    string(REGEX REPLACE ": /.*" "" names "${line}")
    string(REPLACE ", " ";" names "${names}")
    list(APPEND packages ${names})
endforeach()
list(REMOVE_DUPLICATES packages)
list(SORT packages)

file(REMOVE_RECURSE ${NOTICES})
file(MAKE_DIRECTORY ${NOTICES})
foreach(package IN LISTS packages)
    string(REGEX REPLACE ":.*" "" name ${package})
    set(copyright /usr/share/doc/${name}/copyright)
    if(NOT EXISTS ${copyright})
        message(FATAL_ERROR "embedded_notices.cmake: the program embeds code of ${package}, "
            "which has no ${copyright}")
    endif()
    file(COPY_FILE ${copyright} ${NOTICES}/${name}.copyright)
endforeach()
list(JOIN packages "\n" lines)
file(WRITE ${EMBEDDED} "${lines}\n")
