# The plug-in: identity, sources and its three formats, all built from the one processor and
# editor: the module KESHDRAVO.vst3, the bundle KESHDRAVO.lv2 and the program KESHDRAVO.

# The LV2 URI is the plug-in's lasting identity in LV2 hosts' sessions and presets, like the
# VST3 class ID: it never follows a build setting such as the update service's address.
set(KESHDRAVO_LV2_URI "https://keshdravo.com/plugins/keshdravo")

# Debian's JUCE ships its LV2 manifest writer prebuilt (imported as juce::juce_lv2_helper), but
# JUCE's CMake functions look for a target named juce_lv2_helper and, not finding it, try to
# define that imported name a second time. Naming the prebuilt program first avoids both.
if(NOT TARGET juce_lv2_helper)
    get_target_property(KESH_LV2_HELPER_LOCATION juce::juce_lv2_helper IMPORTED_LOCATION_NONE)
    if(NOT KESH_LV2_HELPER_LOCATION)
        get_target_property(KESH_LV2_HELPER_LOCATION juce::juce_lv2_helper IMPORTED_LOCATION)
    endif()
    if(KESHDRAVO_SANITIZERS OR KESHDRAVO_TSAN OR KESHDRAVO_BUILD_FUZZERS)
        # The helper loads the just-built (instrumented) module to write its manifest, and a program
        # built without the sanitizer may only do that with the sanitizer's runtime preloaded: the
        # compiler's own (clang's AddressSanitizer is not gcc's libasan). The helper's own run is
        # JUCE's program at work, not a test: nothing it does is reported.
        if(KESHDRAVO_TSAN)
            set(KESH_SANITIZER_RUNTIME_NAME libtsan.so)
            set(KESH_SANITIZER_HELPER_OPTIONS "TSAN_OPTIONS=report_bugs=0")
        elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
            set(KESH_SANITIZER_RUNTIME_NAME libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
            set(KESH_SANITIZER_HELPER_OPTIONS "ASAN_OPTIONS=detect_leaks=0")
        else()
            set(KESH_SANITIZER_RUNTIME_NAME libasan.so)
            set(KESH_SANITIZER_HELPER_OPTIONS "ASAN_OPTIONS=detect_leaks=0")
        endif()
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${KESH_SANITIZER_RUNTIME_NAME}
            OUTPUT_VARIABLE KESH_SANITIZER_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
        set(KESH_LV2_HELPER_WRAPPER "${CMAKE_BINARY_DIR}/juce_lv2_helper_with_sanitizer")
        file(WRITE "${KESH_LV2_HELPER_WRAPPER}"
            "#!/bin/sh\nLD_PRELOAD=\"${KESH_SANITIZER_RUNTIME}\" ${KESH_SANITIZER_HELPER_OPTIONS} exec \"${KESH_LV2_HELPER_LOCATION}\" \"$@\"\n")
        file(CHMOD "${KESH_LV2_HELPER_WRAPPER}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        set(KESH_LV2_HELPER_LOCATION "${KESH_LV2_HELPER_WRAPPER}")
    endif()
    add_executable(juce_lv2_helper IMPORTED)
    set_target_properties(juce_lv2_helper PROPERTIES IMPORTED_LOCATION "${KESH_LV2_HELPER_LOCATION}")
endif()

# The standalone program reaches JACK when its headers were there at build time; JUCE opens the
# JACK library itself at run time, so a machine without JACK still runs it on ALSA.
include(CheckIncludeFileCXX)
check_include_file_cxx(jack/jack.h KESHDRAVO_HAVE_JACK_HEADERS)

# No copy into plug-in folders at build time, so a build never touches the home folder.
juce_add_plugin(KESHDRAVO
    PRODUCT_NAME "KESHDRAVO"
    COMPANY_NAME "KESH"
    COMPANY_WEBSITE "https://keshdravo.com"
    VERSION "${PROJECT_VERSION}"
    PLUGIN_MANUFACTURER_CODE Kesh
    PLUGIN_CODE Kdrv
    FORMATS VST3 LV2 Standalone
    LV2URI "${KESHDRAVO_LV2_URI}"
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx "Pitch Shift"
    NEEDS_CURL TRUE
    NEEDS_WEB_BROWSER FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

# JUCE writes the LV2 description (dsp.ttl) after linking; its choices' scale points then need
# moving to the parameters' own values (see cmake/lv2_description.py).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(TARGET KESHDRAVO_LV2 POST_BUILD
    COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/cmake/lv2_description.py"
            "$<TARGET_FILE_DIR:KESHDRAVO_LV2>/dsp.ttl"
    VERBATIM)

# Factory presets: one table (presets/factory.json), made into each format's own preset files.
# The LV2 ones go into the bundle after JUCE has written its manifest, so they follow every link;
# a change to the table or the script links the bundle again.
set(KESHDRAVO_FACTORY_PRESETS "${PROJECT_SOURCE_DIR}/presets/factory.json")
set(KESHDRAVO_PRESET_SCRIPT "${PROJECT_SOURCE_DIR}/presets/make_presets.py")
add_custom_command(TARGET KESHDRAVO_LV2 POST_BUILD
    COMMAND Python3::Interpreter "${KESHDRAVO_PRESET_SCRIPT}" lv2 "${KESHDRAVO_FACTORY_PRESETS}"
            "$<TARGET_FILE_DIR:KESHDRAVO_LV2>" "${KESHDRAVO_LV2_URI}"
    VERBATIM)
set_property(TARGET KESHDRAVO_LV2 APPEND PROPERTY LINK_DEPENDS "${KESHDRAVO_FACTORY_PRESETS}" "${KESHDRAVO_PRESET_SCRIPT}")

# The VST3 component's class ID as JUCE's wrapper declares it (two fixed words, then the
# manufacturer and plug-in codes), in the 32 hex digits a .vstpreset file names it by.
string(HEX "Kesh" KESH_MANUFACTURER_HEX)
string(HEX "Kdrv" KESH_PLUGIN_HEX)
string(TOUPPER "ABCDEF019182FAEB${KESH_MANUFACTURER_HEX}${KESH_PLUGIN_HEX}" KESHDRAVO_VST3_CLASS_ID)
set(KESHDRAVO_VST3_PRESETS_DIR "${CMAKE_CURRENT_BINARY_DIR}/presets/vst3")
set(KESH_VST3_PRESETS_STAMP "${CMAKE_CURRENT_BINARY_DIR}/presets/vst3.stamp")
add_custom_command(OUTPUT "${KESH_VST3_PRESETS_STAMP}"
    COMMAND Python3::Interpreter "${KESHDRAVO_PRESET_SCRIPT}" vst3 "${KESHDRAVO_FACTORY_PRESETS}"
            "${KESHDRAVO_VST3_PRESETS_DIR}" "${KESHDRAVO_VST3_CLASS_ID}"
    COMMAND ${CMAKE_COMMAND} -E touch "${KESH_VST3_PRESETS_STAMP}"
    DEPENDS "${KESHDRAVO_FACTORY_PRESETS}" "${KESHDRAVO_PRESET_SCRIPT}"
    VERBATIM)
add_custom_target(keshdravo_vst3_presets ALL DEPENDS "${KESH_VST3_PRESETS_STAMP}")
add_dependencies(KESHDRAVO_VST3 keshdravo_vst3_presets)

file(GLOB KESHDRAVO_PLUGIN_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/source/processor/*.cpp
    ${PROJECT_SOURCE_DIR}/source/editor/*.cpp
    ${PROJECT_SOURCE_DIR}/source/ui/*.cpp)
target_sources(KESHDRAVO PRIVATE ${KESHDRAVO_PLUGIN_SOURCES})
target_include_directories(KESHDRAVO PUBLIC ${PROJECT_SOURCE_DIR}/source)
# The VST3 SDK's interface headers, for the readout interface the processor hands to hosts.
target_include_directories(KESHDRAVO SYSTEM PRIVATE
    ${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK)

# The logo, embedded with JUCE's binary data support.
file(GLOB KESHDRAVO_RESOURCE_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/*.png)
if(KESHDRAVO_RESOURCE_FILES)
    juce_add_binary_data(keshdravo_binary_data
        HEADER_NAME BinaryData.h
        NAMESPACE BinaryData
        SOURCES ${KESHDRAVO_RESOURCE_FILES})
    target_link_libraries(KESHDRAVO PRIVATE keshdravo_binary_data)
    target_compile_definitions(KESHDRAVO PUBLIC KESHDRAVO_HAS_BINARY_DATA=1)
endif()

target_compile_definitions(KESHDRAVO
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=1
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_JACK=$<BOOL:${KESHDRAVO_HAVE_JACK_HEADERS}>
        # Every wrapper file sees the URI, not only the LV2 one (Debian's JUCE warns otherwise).
        JucePlugin_LV2URI="${KESHDRAVO_LV2_URI}"
        KESHDRAVO_UPDATE_SERVICE_URL="${KESHDRAVO_UPDATE_SERVICE_URL}")

# Outside bytes (the saved state, the update answer, the settings file) are read with Debian's
# non-recursive JSON and XML parsers, so no nesting in them can reach the stack's end.
find_package(nlohmann_json 3.2 REQUIRED)
pkg_check_modules(KESH_EXPAT REQUIRED IMPORTED_TARGET expat)
# The update request's options need libcurl 7.87 (CURLOPT_QUICK_EXIT; the *_PROTOCOLS_STR ones 7.85);
# the package depends on the same release.
set(KESHDRAVO_CURL_MINIMUM 7.87.0)
pkg_check_modules(KESH_CURL REQUIRED IMPORTED_TARGET libcurl>=${KESHDRAVO_CURL_MINIMUM})

# The update check, a library of its own with nothing graphical in it.
add_subdirectory(${PROJECT_SOURCE_DIR}/source/update ${CMAKE_BINARY_DIR}/source/update)

target_link_libraries(KESHDRAVO
    PRIVATE
        PkgConfig::KESH_EXPAT
        PkgConfig::KESH_CURL
        keshdravo_update
        keshdravo_engine
        juce::juce_audio_processors
        juce::juce_audio_utils
        juce::juce_gui_basics
        PkgConfig::KESH_SYSTEM_IMAGE_LIBS
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# The channel counts the processor takes (in, out), stereo first as the default; only the format
# wrappers read them. With the list, JUCE's VST3 wrapper refuses any other request outright and
# keeps the layout it has. Without it, a refused request makes the wrapper switch to its "next
# best" layout: Ardour 7.3 asks a strict-I/O mono track's insert for 2 in / 1 out, gets mono/mono,
# ignores the refusal and sends two channels each way, which the wrapper then drops as a
# mismatch: the track falls silent.
set(KESHDRAVO_CHANNEL_CONFIGURATIONS "{2,2},{1,1},{1,2}")
foreach(format_target KESHDRAVO_VST3 KESHDRAVO_LV2 KESHDRAVO_Standalone)
    if(TARGET ${format_target})
        target_compile_definitions(${format_target} PRIVATE
            "JucePlugin_PreferredChannelConfigurations=${KESHDRAVO_CHANNEL_CONFIGURATIONS}")
    endif()
endforeach()

# Link-time optimisation for the shipped module only. The shared code is compiled with both the
# optimiser's intermediate form and ordinary code ("fat" objects): the module links with LTO, the
# test executables link the ordinary code, so each of them does not redo a whole-program
# optimisation of JUCE that makes no difference to what they test.
target_compile_options(KESHDRAVO PRIVATE "$<$<CONFIG:Release>:-flto=auto;-ffat-lto-objects>")
foreach(format_target KESHDRAVO_VST3 KESHDRAVO_LV2 KESHDRAVO_Standalone)
    if(TARGET ${format_target})
        target_link_options(${format_target} PRIVATE "$<$<CONFIG:Release>:-flto=auto>")
    endif()
endforeach()

# The standalone wrapper's audio settings pull in JUCE's audio file formats, which Debian's JUCE
# builds on the system FLAC and Vorbis libraries. With LTO the unused codecs vanish before linking;
# without it (the sanitizer and debug builds) the linker needs the libraries themselves.
pkg_check_modules(KESH_CODEC_LIBS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
target_link_libraries(KESHDRAVO_Standalone PRIVATE "$<$<NOT:$<CONFIG:Release>>:PkgConfig::KESH_CODEC_LIBS>")

# The standalone program is our own application around JUCE's standalone window, so that its
# settings file is checked (by a JUCE-free reader, also unit-tested and fuzzed) before JUCE reads it.
add_library(keshdravo_settings_check STATIC ${PROJECT_SOURCE_DIR}/source/standalone/SettingsFileCheck.cpp)
target_include_directories(keshdravo_settings_check PUBLIC ${PROJECT_SOURCE_DIR}/source)
target_link_libraries(keshdravo_settings_check PRIVATE PkgConfig::KESH_EXPAT)
target_compile_definitions(KESHDRAVO_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
target_sources(KESHDRAVO_Standalone PRIVATE
    ${PROJECT_SOURCE_DIR}/source/standalone/SettingsFileGuard.cpp
    ${PROJECT_SOURCE_DIR}/source/standalone/StandaloneApp.cpp)
target_link_libraries(KESHDRAVO_Standalone PRIVATE keshdravo_settings_check)

# What the build made, for installing, packaging and the tests.
set(KESHDRAVO_ARTEFACTS_DIR "${CMAKE_CURRENT_BINARY_DIR}/KESHDRAVO_artefacts/$<CONFIG>")
set(KESHDRAVO_VST3_BUNDLE "${KESHDRAVO_ARTEFACTS_DIR}/VST3/KESHDRAVO.vst3")
set(KESHDRAVO_LV2_BUNDLE "${KESHDRAVO_ARTEFACTS_DIR}/LV2/KESHDRAVO.lv2")

# A plain `cmake --install build` puts the two bundles where Linux hosts look for one user's
# plug-ins (component "user"). The Debian package installs system-wide instead (component
# "package", see cmake/KeshdravoPackage.cmake).
set(KESHDRAVO_VST3_INSTALL_DIR "$ENV{HOME}/.vst3" CACHE PATH "Folder that `cmake --install` puts KESHDRAVO.vst3 into")
set(KESHDRAVO_LV2_INSTALL_DIR "$ENV{HOME}/.lv2" CACHE PATH "Folder that `cmake --install` puts KESHDRAVO.lv2 into")
install(DIRECTORY "${KESHDRAVO_VST3_BUNDLE}" DESTINATION "${KESHDRAVO_VST3_INSTALL_DIR}"
    USE_SOURCE_PERMISSIONS COMPONENT user)
install(DIRECTORY "${KESHDRAVO_LV2_BUNDLE}" DESTINATION "${KESHDRAVO_LV2_INSTALL_DIR}"
    USE_SOURCE_PERMISSIONS COMPONENT user)
# VST3 hosts list the preset files in <vendor>/<plug-in> under their presets folder.
set(KESHDRAVO_VST3_PRESET_INSTALL_DIR "$ENV{HOME}/.vst3/presets/KESH/KESHDRAVO" CACHE PATH
    "Folder that `cmake --install` puts the factory .vstpreset files into")
install(DIRECTORY "${KESHDRAVO_VST3_PRESETS_DIR}/" DESTINATION "${KESHDRAVO_VST3_PRESET_INSTALL_DIR}"
    COMPONENT user FILES_MATCHING PATTERN "*.vstpreset")

# Test executables that compile against the plug-in's own classes link its shared code:
# JUCE's modules come with it, compiled once with the plug-in's definitions.
function(keshdravo_add_plugin_test name)
    add_executable(${name} ${ARGN})
    target_include_directories(${name} PRIVATE
        $<TARGET_PROPERTY:KESHDRAVO,INCLUDE_DIRECTORIES>
        ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${name} PRIVATE
        $<TARGET_PROPERTY:KESHDRAVO,COMPILE_DEFINITIONS>)
    target_link_libraries(${name} PRIVATE KESHDRAVO keshdravo_engine)
    target_link_options(${name} PRIVATE -fno-lto)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS plugin)
endfunction()
