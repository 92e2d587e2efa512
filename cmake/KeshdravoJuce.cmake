# Debian's JUCE 7.0.5, with the project's own fixes to its plug-in wrappers.
#
# JUCE's modules are compiled from source into each target, so a fault in a format wrapper is
# mended the way Debian carries patches: every file in patches/ is one documented fix, applied to
# a copy of Debian's module sources in the build tree at configure time. The modules are then
# registered from that copy instead of /usr/share/juce/modules. A patch that no longer applies
# (another JUCE installed) stops the configure: the fixes must be looked at again, not dropped.

set(KESH_JUCE_VERSION 7.0.5)
set(KESH_JUCE_CMAKE_DIR "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/JUCE-${KESH_JUCE_VERSION}")
set(KESH_JUCE_SOURCE_MODULES "/usr/share/juce/modules")

if(NOT EXISTS "${KESH_JUCE_CMAKE_DIR}/JUCEModuleSupport.cmake" OR NOT EXISTS "${KESH_JUCE_SOURCE_MODULES}/juce_core")
    message(FATAL_ERROR "Debian's JUCE ${KESH_JUCE_VERSION} was not found (package juce-modules-source; "
                        "scripts/install-deps.sh installs it). The patches in patches/ are made for that version.")
endif()

file(STRINGS "${KESH_JUCE_SOURCE_MODULES}/juce_core/system/juce_StandardHeader.h" KESH_JUCE_VERSION_LINES
     REGEX "#define JUCE_(MAJOR_VERSION|MINOR_VERSION|BUILDNUMBER) ")
string(REGEX REPLACE ".*MAJOR_VERSION +([0-9]+).*MINOR_VERSION +([0-9]+).*BUILDNUMBER +([0-9]+).*" "\\1.\\2.\\3"
       KESH_JUCE_FOUND_VERSION "${KESH_JUCE_VERSION_LINES}")
if(NOT KESH_JUCE_FOUND_VERSION VERSION_EQUAL KESH_JUCE_VERSION)
    message(FATAL_ERROR "The installed JUCE modules are version ${KESH_JUCE_FOUND_VERSION}, the patches in "
                        "patches/ are made for ${KESH_JUCE_VERSION}: check each fix against the new sources.")
endif()

find_program(KESH_PATCH_PROGRAM patch REQUIRED)
file(GLOB KESH_JUCE_PATCHES "${PROJECT_SOURCE_DIR}/patches/juce/*.patch")
list(SORT KESH_JUCE_PATCHES)

# The copy is made again only when a patch or the installed sources change, so a re-configure
# leaves the build's objects up to date.
set(KESH_JUCE_STAMP_TEXT "${KESH_JUCE_FOUND_VERSION}")
foreach(patch_file IN LISTS KESH_JUCE_PATCHES)
    file(SHA256 "${patch_file}" patch_hash)
    string(APPEND KESH_JUCE_STAMP_TEXT "\n${patch_file} ${patch_hash}")
endforeach()
file(GLOB_RECURSE KESH_JUCE_WRAPPER_SOURCES "${KESH_JUCE_SOURCE_MODULES}/juce_audio_plugin_client/*.cpp"
     "${KESH_JUCE_SOURCE_MODULES}/juce_audio_plugin_client/*.h")
foreach(source_file IN LISTS KESH_JUCE_WRAPPER_SOURCES)
    file(TIMESTAMP "${source_file}" source_time "%s" UTC)
    string(APPEND KESH_JUCE_STAMP_TEXT "\n${source_file} ${source_time}")
endforeach()
string(SHA256 KESH_JUCE_STAMP "${KESH_JUCE_STAMP_TEXT}")

set(KESH_JUCE_PATCHED_ROOT "${CMAKE_BINARY_DIR}/juce-patched")
set(KESH_JUCE_MODULES "${KESH_JUCE_PATCHED_ROOT}/modules")
set(KESH_JUCE_STAMP_FILE "${KESH_JUCE_PATCHED_ROOT}/stamp")

set(KESH_JUCE_OLD_STAMP "")
if(EXISTS "${KESH_JUCE_STAMP_FILE}")
    file(READ "${KESH_JUCE_STAMP_FILE}" KESH_JUCE_OLD_STAMP)
endif()

if(NOT KESH_JUCE_OLD_STAMP STREQUAL KESH_JUCE_STAMP)
    file(REMOVE_RECURSE "${KESH_JUCE_PATCHED_ROOT}")
    file(COPY "${KESH_JUCE_SOURCE_MODULES}" DESTINATION "${KESH_JUCE_PATCHED_ROOT}")

    foreach(patch_file IN LISTS KESH_JUCE_PATCHES)
        get_filename_component(patch_name "${patch_file}" NAME)
        execute_process(
            COMMAND "${KESH_PATCH_PROGRAM}" --batch --forward --strip=1 --no-backup-if-mismatch
                    --reject-file=- --directory "${KESH_JUCE_MODULES}" --input "${patch_file}"
            RESULT_VARIABLE patch_result
            OUTPUT_VARIABLE patch_output
            ERROR_VARIABLE patch_output)
        if(NOT patch_result EQUAL 0)
            file(REMOVE_RECURSE "${KESH_JUCE_PATCHED_ROOT}")
            message(FATAL_ERROR "JUCE patch ${patch_name} no longer applies to ${KESH_JUCE_SOURCE_MODULES}:\n"
                                "${patch_output}\nThe installed JUCE has changed: check the fix against it.")
        endif()
        # Fuzz (offset) is fine; a hunk found only by ignoring context lines is not.
        if(patch_output MATCHES "fuzz [0-9]")
            file(REMOVE_RECURSE "${KESH_JUCE_PATCHED_ROOT}")
            message(FATAL_ERROR "JUCE patch ${patch_name} applies only with fuzz:\n${patch_output}")
        endif()
        message(STATUS "JUCE patch applied: ${patch_name}")
    endforeach()

    file(WRITE "${KESH_JUCE_STAMP_FILE}" "${KESH_JUCE_STAMP}")
endif()

# What Debian's JUCEConfig.cmake sets up, with the modules taken from the patched copy.
include("${KESH_JUCE_CMAKE_DIR}/LV2_HELPER.cmake")
if(NOT TARGET juce::juceaide)
    add_executable(juce::juceaide IMPORTED)
    set_target_properties(juce::juceaide PROPERTIES
        IMPORTED_LOCATION "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/juce/juceaide")
endif()

set(JUCE_MODULES_DIR "${KESH_JUCE_MODULES}" CACHE INTERNAL "The path to JUCE modules")
include("${KESH_JUCE_CMAKE_DIR}/JUCEModuleSupport.cmake")
include("${KESH_JUCE_CMAKE_DIR}/JUCEUtils.cmake")

file(GLOB KESH_JUCE_MODULE_DIRS LIST_DIRECTORIES true "${KESH_JUCE_MODULES}/juce_*")
foreach(module_dir IN LISTS KESH_JUCE_MODULE_DIRS)
    if(IS_DIRECTORY "${module_dir}")
        juce_add_module("${module_dir}" ALIAS_NAMESPACE juce)
    endif()
endforeach()
