# SPDX-License-Identifier: MIT
#
# Makes the Windows Installer package of the staged install: the program, the licence and
# the notices of what the program embeds (Notice1, Notice2, ... in the order of their names),
# per machine, into Program Files\temperature_report (Program Files (x86) for x86 on 64-bit
# Windows), its folder appended to the system PATH and removed from it at uninstall.  wixl
# builds the database from cmake/scripts/msi.wxs.in; msibuild adds what wixl cannot write:
# the Environment table and its two actions; the program's version and language in the File
# table, as its version resource has them; an upgrade of the same version, so that either
# architecture replaces the other's install; and the action that sets the uninstall entry's
# InstallLocation, once the folder is known.
#
# The codes make an upgrade work and the bytes reproducible: the UpgradeCode is the
# project's, one for both architectures, the ProductCode follows from the architecture and
# the version, and the package code from every byte of the database.  wixl and msibuild
# stamp the time they run and a package code of chance; they run at
# CPACK_TEMPERATURE_REPORT_EPOCH (libfaketime, CPACK_TEMPERATURE_REPORT_FAKETIME), and msibuild sets the derived package code.  Included by cmake/scripts/pack_archive.cmake,
# with the CPACK_ variables of the build; sets msi_package.
set(msi_stage ${CPACK_TOPLEVEL_DIRECTORY}/msi)
file(REMOVE_RECURSE ${msi_stage})
file(MAKE_DIRECTORY ${msi_stage})
set(program ${CPACK_PACKAGE_NAME}.exe)
file(GLOB notices RELATIVE ${CPACK_TEMPORARY_DIRECTORY} ${CPACK_TEMPORARY_DIRECTORY}/*.copyright)
if(NOT notices)
    message(FATAL_ERROR "pack_msi.cmake: the staged install holds no notice of what the program embeds")
endif()
list(SORT notices)
set(notice_files)
set(key_path yes)
set(number 0)
foreach(notice IN LISTS notices)
    math(EXPR number "${number} + 1")
    string(APPEND notice_files
        "            <File Id=\"Notice${number}\" Name=\"${notice}\" Source=\"${notice}\" KeyPath=\"${key_path}\"/>\n")
    set(key_path no)
endforeach()
list(TRANSFORM notices PREPEND ${CPACK_TEMPORARY_DIRECTORY}/ OUTPUT_VARIABLE notice_paths)
file(COPY ${CPACK_TEMPORARY_DIRECTORY}/${program} ${CPACK_TEMPORARY_DIRECTORY}/LICENSE ${notice_paths}
    DESTINATION ${msi_stage})
# The cabinet keeps each file's time.
execute_process(COMMAND touch -d @${CPACK_TEMPERATURE_REPORT_EPOCH} ${program} LICENSE ${notices}
    WORKING_DIRECTORY ${msi_stage} COMMAND_ERROR_IS_FATAL ANY)

set(arch ${CPACK_TEMPERATURE_REPORT_MSI_ARCH})
if(arch STREQUAL "x64")
    set(program_files ProgramFiles64Folder)
    set(win64 yes)
    set(template "x64;1033")
else()
    set(program_files ProgramFilesFolder)
    set(win64 no)
    set(template "Intel;1033")
endif()
# Name-based codes (RFC 4122, SHA-1) in the project's own namespace.
set(namespace 6a1f3c52-9d0e-4b7a-8e35-2c4d7f90b1a6)
set(upgrade_code ${CPACK_TEMPERATURE_REPORT_UPGRADE_CODE})
string(UUID product_code NAMESPACE ${namespace} NAME "product ${arch} ${CPACK_PACKAGE_VERSION}"
    TYPE SHA1 UPPER)
string(UUID program_component NAMESPACE ${namespace} NAME "component ${arch} program" TYPE SHA1 UPPER)
string(UUID licence_component NAMESPACE ${namespace} NAME "component ${arch} licence" TYPE SHA1 UPPER)
string(UUID notices_component NAMESPACE ${namespace} NAME "component ${arch} notices" TYPE SHA1 UPPER)
# The summary's comments: the description of every package, on one line.
string(REPLACE "\n" " " msi_comments "${CPACK_PACKAGE_DESCRIPTION}")
configure_file(${CPACK_TEMPERATURE_REPORT_MSI_TEMPLATE} ${msi_stage}/package.wxs @ONLY)

set(msi_package ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi)
# A clock faked around the build (faketime, as reprotest does) would shift this one again;
# the tools start without it.  Their clock starts at the release's time and runs a thousand
# times slower than the real one: at the real pace a slow run on a loaded machine stamps a
# second later, and a clock that stands still gives other bytes from one run to the next.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_TEMPERATURE_REPORT_EPOCH})
string(TIMESTAMP release_time "%Y-%m-%d %H:%M:%S" UTC)
# libfaketime is preloaded without its faketime wrapper: the wrapper keeps a semaphore named
# after its process ID, which a wrapper that was killed leaves behind, and a later one that
# is given the same ID fails ("sem_open: File exists").
set(at_epoch ${CMAKE_COMMAND} -E env --unset=FAKETIME_SHARED TZ=UTC
    "LD_PRELOAD=${CPACK_TEMPERATURE_REPORT_FAKETIME}" "FAKETIME=@${release_time} x0.001")
execute_process(COMMAND ${at_epoch} ${CPACK_TEMPERATURE_REPORT_WIXL} --arch ${arch}
        --output ${msi_package} package.wxs
    WORKING_DIRECTORY ${msi_stage} COMMAND_ERROR_IS_FATAL ANY)
# msibuild takes the queries and the summary information in two runs.
execute_process(COMMAND ${at_epoch} ${CPACK_TEMPERATURE_REPORT_MSIBUILD} ${msi_package}
        -q "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)"
        -q "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES ('PATH', '=-*PATH', '[~];[INSTALLDIR]', 'Program')"
        -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
        -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
        -q "UPDATE `File` SET `Version` = '${CPACK_PACKAGE_VERSION}.0', `Language` = '1033' WHERE `File` = 'Program'"
        # A file with a version has no hash: Windows Installer compares versions, and the
        # table may hold only files without one (ICE60).
        -q "DELETE FROM `MsiFileHash` WHERE `File_` = 'Program'"
        # Attributes 513: features migrate (1), and the version given is included (512); a
        # row's attributes are part of its key.
        -q "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'"
        -q "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMin`, `VersionMax`, `Language`, `Attributes`, `Remove`, `ActionProperty`) VALUES ('{${upgrade_code}}', '', '${CPACK_PACKAGE_VERSION}', '', 513, '', 'WIX_UPGRADE_DETECTED')"
        # 51: sets a property.
        -q "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('SetInstallLocation', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')"
        -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('SetInstallLocation', 1001)"
    COMMAND_ERROR_IS_FATAL ANY)
# The package code is a name-based UUID of the whole database, with the summary written once
# with a code of none; the summary's subject stays the template's description.
foreach(code IN ITEMS 00000000-0000-0000-0000-000000000000 database)
    if(code STREQUAL "database")
        file(SHA256 ${msi_package} database_hash)
        string(UUID code NAMESPACE ${namespace} NAME "package ${database_hash}" TYPE SHA1 UPPER)
    endif()
    execute_process(COMMAND ${at_epoch} ${CPACK_TEMPERATURE_REPORT_MSIBUILD} ${msi_package}
            -s "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" "${CPACK_PACKAGE_VENDOR}" "${template}" {${code}}
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()
