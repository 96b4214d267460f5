# SPDX-License-Identifier: MIT
#
# Packages: a Debian package from the native build, and from the portable builds (Windows, and
# the static Linux ones) an archive of one folder, named after the archive, to unpack anywhere.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The temperature_report developers")
set(CPACK_PACKAGE_CONTACT "The temperature_report developers <temperature-report@example.org>"
    CACHE STRING "Maintainer named in the packages")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "temperature_report writes a fixed five-line report to standard output: five\n"
    "places in Greece, each with a reading in degrees Fahrenheit and its value in\n"
    "degrees Celsius, both as whole numbers. The output is the same on every run.")
set(CPACK_STRIP_FILES ON)

if(TEMPERATURE_REPORT_PORTABLE)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
    # CPack's own archives list each folder in the order the file system gives, which differs
    # from one file system to the next; the archive is packed with its entries sorted instead.
    set(CPACK_GENERATOR External)
    set(CPACK_EXTERNAL_ENABLE_STAGING ON)
    set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/portable_archive.cmake)
    if(WIN32)
        set(CPACK_TEMPERATURE_REPORT_ARCHIVE zip)
    else()
        set(CPACK_TEMPERATURE_REPORT_ARCHIVE tar.gz)
        set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
    endif()
else()
    set(CPACK_GENERATOR DEB)
    # Debian package names take no underscore.
    set(CPACK_DEBIAN_PACKAGE_NAME temperature-report)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    # The dependencies (the C library alone) are read off the binary by dpkg-shlibdeps.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

    # The copyright and the changelog that Debian asks of every package, made from LICENSE and
    # CHANGELOG.md; the changelog is compressed as Debian wants it, reproducibly.
    set(debian_docs ${PROJECT_BINARY_DIR}/debian)
    add_custom_command(OUTPUT ${debian_docs}/copyright ${debian_docs}/changelog.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${debian_docs}
        COMMAND ${CMAKE_COMMAND}
            -DPACKAGE=${CPACK_DEBIAN_PACKAGE_NAME} -DVERSION=${PROJECT_VERSION}
            -DMAINTAINER=${CPACK_PACKAGE_CONTACT} -DUPSTREAM_NAME=${PROJECT_NAME}
            -DLICENSE_FILE=${PROJECT_SOURCE_DIR}/LICENSE
            -DCHANGELOG_FILE=${PROJECT_SOURCE_DIR}/CHANGELOG.md
            -DOUTPUT_DIR=${debian_docs} -P ${PROJECT_SOURCE_DIR}/cmake/debian_docs.cmake
        COMMAND ${GZIP_PROGRAM} -9nf ${debian_docs}/changelog
        DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
            ${PROJECT_SOURCE_DIR}/cmake/debian_docs.cmake
        VERBATIM)
    add_custom_target(debian_docs ALL
        DEPENDS ${debian_docs}/copyright ${debian_docs}/changelog.gz)
    install(FILES ${debian_docs}/copyright ${debian_docs}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_PACKAGE_NAME})
endif()

include(CPack)
