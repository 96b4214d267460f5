# SPDX-License-Identifier: MIT
#
# Checks that the table of targets and the presets agree: each row has the presets of its
# downloads (NAME for the glibc or Windows packages, NAME-static for the static tarball), each
# a configure, build, test, package and workflow preset that builds the row's target; and
# every package preset, which marks a preset of the release, belongs to a row; the rows with a
# static tarball, and those alone, name the platform of its container image.  And every
# workflow is the configure, build and test presets of its own name, which tools/workflow.sh
# runs step by step.
#
# usage: cmake -DSOURCE_DIR=dir -P check_targets.cmake
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/modules/targets.cmake)
file(READ ${SOURCE_DIR}/CMakePresets.json presets)

set(failures 0)
macro(fail)
    message(STATUS "FAILED: " ${ARGN})
    math(EXPR failures "${failures} + 1")
endmacro()

# preset_names KIND OUTPUT: the names of the presets of a kind (configurePresets, ...).
function(preset_names kind output)
    set(names)
    string(JSON count LENGTH "${presets}" ${kind})
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
        string(JSON name GET "${presets}" ${kind} ${index} name)
        list(APPEND names ${name})
    endforeach()
    set(${output} ${names} PARENT_SCOPE)
endfunction()

# cache_value PRESET VARIABLE OUTPUT: what the configure preset sets VARIABLE to, or "".
function(cache_value preset variable output)
    string(JSON count LENGTH "${presets}" configurePresets)
    math(EXPR last "${count} - 1")
    set(value "")
    foreach(index RANGE ${last})
        string(JSON name GET "${presets}" configurePresets ${index} name)
        if(name STREQUAL preset)
            string(JSON value ERROR_VARIABLE missing
                GET "${presets}" configurePresets ${index} cacheVariables ${variable})
        endif()
    endforeach()
    set(${output} "${value}" PARENT_SCOPE)
endfunction()

foreach(kind IN ITEMS configurePresets buildPresets testPresets packagePresets workflowPresets)
    preset_names(${kind} ${kind})
endforeach()

temperature_report_target_names(rows)
set(release_presets)
foreach(row IN LISTS rows)
    temperature_report_target(${row} target)
    set(failures_before ${failures})
    set(row_presets)
    if("static" IN_LIST target_downloads)
        list(APPEND row_presets ${row}-static)
        if(NOT target_oci MATCHES "^linux/[a-z0-9]+(/v[0-9]+)?$")
            fail("the row ${row} has a static tarball, whose container image needs a platform, not '${target_oci}'")
        endif()
    elseif(target_oci)
        fail("the row ${row} has no static tarball, so no container image, yet names its platform ${target_oci}")
    endif()
    list(REMOVE_ITEM target_downloads static)
    if(target_downloads)
        list(APPEND row_presets ${row})
    endif()
    foreach(preset IN LISTS row_presets)
        list(APPEND release_presets ${preset})
        foreach(kind IN ITEMS configurePresets buildPresets testPresets packagePresets workflowPresets)
            if(NOT preset IN_LIST ${kind})
                fail("the row ${row} has no ${kind} entry named ${preset}")
            endif()
        endforeach()
        cache_value(${preset} TEMPERATURE_REPORT_TARGET built)
        if(NOT built STREQUAL row)
            fail("the preset ${preset} builds the target '${built}', not ${row}")
        endif()
    endforeach()
    if(failures EQUAL failures_before)
        message(STATUS "ok: ${row}: ${row_presets}")
    endif()
endforeach()

foreach(preset IN LISTS packagePresets)
    if(NOT preset IN_LIST release_presets)
        fail("the package preset ${preset} belongs to no row of targets.txt")
    endif()
endforeach()

string(JSON count LENGTH "${presets}" workflowPresets)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
    string(JSON name GET "${presets}" workflowPresets ${index} name)
    set(steps)
    string(JSON step_count LENGTH "${presets}" workflowPresets ${index} steps)
    math(EXPR last_step "${step_count} - 1")
    foreach(step_index RANGE ${last_step})
        string(JSON type GET "${presets}" workflowPresets ${index} steps ${step_index} type)
        string(JSON step_name GET "${presets}" workflowPresets ${index} steps ${step_index} name)
        list(APPEND steps "${type} ${step_name}")
    endforeach()
    if(NOT steps STREQUAL "configure ${name};build ${name};test ${name}")
        fail("the workflow ${name} is not the configure, build and test of ${name}: ${steps}")
    endif()
endforeach()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} disagreements between targets.txt and CMakePresets.json")
endif()
