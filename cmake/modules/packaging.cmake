# SPDX-License-Identifier: MIT
#
# The packages of the kinds in TEMPERATURE_REPORT_PACKAGES, each kind a branch below:
#   deb, rpm     a Debian and an RPM package of a glibc build
#   static, zip  an archive of one folder, named after the archive, to unpack anywhere: the
#                static Linux program as a tarball, the Windows program as a zip
#   msi          the Windows Installer package, made beside the zip
# Each package holds the component "program" (the program and its manual page, what a plain
# install installs) and the documents of its kind, which only it installs.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "${TEMPERATURE_REPORT_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${TEMPERATURE_REPORT_MAINTAINER}" CACHE STRING "Maintainer named in the packages")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "${TEMPERATURE_REPORT_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_HOMEPAGE_URL "${TEMPERATURE_REPORT_HOMEPAGE}" CACHE STRING "Home page named in the packages")
# A package's folders are 0755 whatever the builder's umask (cmake/scripts/stage_modes.cmake);
# its files take their modes from install(), 0755 for the program and 0644 for the rest.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/scripts/stage_modes.cmake)

set(CPACK_GENERATOR)
if("static" IN_LIST TEMPERATURE_REPORT_PACKAGES)
    set(CPACK_TEMPERATURE_REPORT_ARCHIVE tar.gz)
elseif("zip" IN_LIST TEMPERATURE_REPORT_PACKAGES)
    set(CPACK_TEMPERATURE_REPORT_ARCHIVE zip)
endif()
if(CPACK_TEMPERATURE_REPORT_ARCHIVE)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
    # The notices of what the program embeds go with it: beside LICENSE in the zip, with the
    # documents in the tarball.
    if(TEMPERATURE_REPORT_NOTICES)
        if(CPACK_TEMPERATURE_REPORT_ARCHIVE STREQUAL "zip")
            set(notices_destination .)
        else()
            set(notices_destination ${CMAKE_INSTALL_DOCDIR})
        endif()
        install(DIRECTORY ${TEMPERATURE_REPORT_NOTICES}/ DESTINATION ${notices_destination})
    endif()
    # CPack's own archives list each folder in the order the file system gives, which differs
    # from one file system to the next; the archive is packed with its entries sorted instead.
    list(APPEND CPACK_GENERATOR External)
    set(CPACK_EXTERNAL_ENABLE_STAGING ON)
    set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/scripts/pack_archive.cmake)
    # The archive is named after the target: linux-aarch64, win64.
    if(TEMPERATURE_REPORT_TARGET)
        set(CPACK_SYSTEM_NAME ${TEMPERATURE_REPORT_TARGET})
    endif()
endif()

if("msi" IN_LIST TEMPERATURE_REPORT_PACKAGES)
    # Where wixl, msibuild (Debian's packages wixl and msitools) and libfaketime are at hand;
    # without them, the zip alone.  libfaketime is preloaded from where its own faketime
    # wrapper preloads it: the loader reads $LIB as this system's folder of libraries.
    find_program(WIXL_PROGRAM wixl)
    find_program(MSIBUILD_PROGRAM msibuild)
    file(GLOB faketime_libraries /usr/lib*/faketime/libfaketime.so.1 /usr/lib/*/faketime/libfaketime.so.1)
    if(WIXL_PROGRAM AND MSIBUILD_PROGRAM AND faketime_libraries)
        set(CPACK_TEMPERATURE_REPORT_WIXL ${WIXL_PROGRAM})
        set(CPACK_TEMPERATURE_REPORT_MSIBUILD ${MSIBUILD_PROGRAM})
        set(CPACK_TEMPERATURE_REPORT_FAKETIME "/usr/\$LIB/faketime/libfaketime.so.1")
        set(CPACK_TEMPERATURE_REPORT_MSI_TEMPLATE ${PROJECT_SOURCE_DIR}/cmake/scripts/msi.wxs.in)
        set(CPACK_TEMPERATURE_REPORT_EPOCH ${TEMPERATURE_REPORT_EPOCH})
        # An upgrade finds the installed package by its UpgradeCode, one for both
        # architectures: either installer replaces the other's install.
        set(CPACK_TEMPERATURE_REPORT_UPGRADE_CODE ${TEMPERATURE_REPORT_UPGRADECODE})
        if(CMAKE_SIZEOF_VOID_P EQUAL 8)
            set(CPACK_TEMPERATURE_REPORT_MSI_ARCH x64)
        else()
            set(CPACK_TEMPERATURE_REPORT_MSI_ARCH x86)
        endif()
    endif()
endif()

if("deb" IN_LIST TEMPERATURE_REPORT_PACKAGES)
    list(APPEND CPACK_GENERATOR DEB)
endif()
if("rpm" IN_LIST TEMPERATURE_REPORT_PACKAGES)
    # Where rpmbuild is at hand (Debian's package rpm); without it, the Debian package alone.
    find_program(RPMBUILD_PROGRAM rpmbuild)
    if(RPMBUILD_PROGRAM)
        list(APPEND CPACK_GENERATOR RPM)
    endif()
endif()

if(TEMPERATURE_REPORT_PACKAGES MATCHES "deb|rpm")
    # cmake/scripts/package_components.cmake gives each package its own documents.
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/scripts/package_components.cmake)
    set(package_release 1)

    # Debian package names take no underscore.
    set(CPACK_DEBIAN_PACKAGE_NAME temperature-report)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    if(TEMPERATURE_REPORT_DEBIAN_ARCH)
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TEMPERATURE_REPORT_DEBIAN_ARCH})
    endif()
    # The dependencies (the C library alone) are read off the binary by dpkg-shlibdeps.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

    set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
    set(CPACK_RPM_PACKAGE_RELEASE ${package_release})
    if(TEMPERATURE_REPORT_RPM_ARCH)
        set(CPACK_RPM_PACKAGE_ARCHITECTURE ${TEMPERATURE_REPORT_RPM_ARCH})
    else()
        set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
    endif()
    set(CPACK_RPM_PACKAGE_LICENSE MIT)
    set(CPACK_RPM_PACKAGE_URL ${CPACK_PACKAGE_HOMEPAGE_URL})
    set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
    set(CPACK_RPM_PACKAGE_GROUP Applications/Text)
    set(CPACK_PACKAGE_RELOCATABLE OFF)
    # The dependencies (the C library alone) are found by rpm in the binary.
    set(CPACK_RPM_PACKAGE_AUTOREQ ON)
    set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
    set(CPACK_RPM_USER_FILELIST
        "%license %{_datadir}/licenses/${PROJECT_NAME}/LICENSE")
    # The package owns its files and its licence's folder, not the system's folders.
    list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
        /usr/share/licenses /usr/share/man /usr/share/man/man1)
    # Nothing of the machine or the moment: the build host, the build time and every file's
    # time come from settings and from SOURCE_DATE_EPOCH.
    string(CONCAT CPACK_RPM_SPEC_MORE_DEFINE
        "%define packager ${CPACK_PACKAGE_CONTACT}\n"
        "%define _buildhost reproducible\n"
        "%define use_source_date_epoch_as_buildtime 1\n"
        "%define clamp_mtime_to_source_date_epoch 1\n"
        "%define source_date_epoch_from_changelog 0\n"
        "%define _build_id_links none")

    # The documents each package keeps, made from LICENSE and CHANGELOG.md: for Debian the
    # copyright and a changelog compressed as Debian wants it, reproducibly; for RPM the
    # licence and the %changelog.
    set(package_docs ${PROJECT_BINARY_DIR}/package_docs)
    add_custom_command(
        OUTPUT ${package_docs}/copyright ${package_docs}/changelog.gz ${package_docs}/rpm-changelog
        COMMAND ${CMAKE_COMMAND} -E make_directory ${package_docs}
        COMMAND ${CMAKE_COMMAND}
            -DPACKAGE=${CPACK_DEBIAN_PACKAGE_NAME} -DVERSION=${PROJECT_VERSION}
            -DRELEASE=${package_release} -DMAINTAINER=${CPACK_PACKAGE_CONTACT}
            -DUPSTREAM_NAME=${PROJECT_NAME} -DLICENSE_FILE=${PROJECT_SOURCE_DIR}/LICENSE
            -DCHANGELOG_FILE=${PROJECT_SOURCE_DIR}/CHANGELOG.md
            -DOUTPUT_DIR=${package_docs} -P ${PROJECT_SOURCE_DIR}/cmake/scripts/package_docs.cmake
        COMMAND ${GZIP_PROGRAM} -9nf ${package_docs}/changelog
        DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
            ${PROJECT_SOURCE_DIR}/cmake/scripts/package_docs.cmake
        VERBATIM)
    add_custom_target(package_docs ALL DEPENDS
        ${package_docs}/copyright ${package_docs}/changelog.gz ${package_docs}/rpm-changelog)
    install(FILES ${package_docs}/copyright ${package_docs}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_PACKAGE_NAME}
        COMPONENT debian EXCLUDE_FROM_ALL)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/${PROJECT_NAME}
        COMPONENT rpm EXCLUDE_FROM_ALL)
    set(CPACK_RPM_CHANGELOG_FILE ${package_docs}/rpm-changelog)
endif()

include(CPack)
