# Packages: a Debian package from a native build, a .zip from the Windows build.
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

if(WIN32)
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR DEB)
endif()

# Debian package names take no underscore.
set(CPACK_DEBIAN_PACKAGE_NAME temperature-report)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The dependencies (the C library alone) are read off the binary by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
