# SPDX-License-Identifier: MIT
#
# Strict warnings for the program.  CMAKE_COMPILE_WARNING_AS_ERROR (set by the dev presets)
# turns them into errors.
target_compile_options(temperature_report PRIVATE
    -Wall -Wextra -Wpedantic
    -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast
    -Wformat=2 -Wcast-qual -Wundef -Wnull-dereference)
