# The plug-in: identity, sources and the module KESHDRAVO.vst3.

# `cmake --install` copies the module into the user's VST3 folder; no copy at build time,
# so a build never touches the home folder.
juce_add_plugin(KESHDRAVO
    PRODUCT_NAME "KESHDRAVO"
    COMPANY_NAME "KESH"
    VERSION "${PROJECT_VERSION}"
    PLUGIN_MANUFACTURER_CODE Kesh
    PLUGIN_CODE Kdrv
    FORMATS VST3
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx "Pitch Shift"
    NEEDS_CURL TRUE
    NEEDS_WEB_BROWSER FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

file(GLOB KESHDRAVO_PLUGIN_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/source/processor/*.cpp
    ${PROJECT_SOURCE_DIR}/source/editor/*.cpp
    ${PROJECT_SOURCE_DIR}/source/ui/*.cpp
    ${PROJECT_SOURCE_DIR}/source/update/*.cpp)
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
        KESHDRAVO_UPDATE_SERVICE_URL="${KESHDRAVO_UPDATE_SERVICE_URL}")

# Outside bytes (the update answer, the settings file) are read with Debian's non-recursive
# JSON and XML parsers, so no nesting in them can reach the stack's end.
find_package(nlohmann_json 3.2 REQUIRED)
pkg_check_modules(KESH_EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(KESH_CURL REQUIRED IMPORTED_TARGET libcurl>=7.87)

target_link_libraries(KESHDRAVO
    PRIVATE
        nlohmann_json::nlohmann_json
        PkgConfig::KESH_EXPAT
        PkgConfig::KESH_CURL
        keshdravo_engine
        juce::juce_audio_processors
        juce::juce_gui_basics
        PkgConfig::KESH_SYSTEM_IMAGE_LIBS
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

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

# Installing puts the module where Linux hosts look for VST3 plug-ins.
set(KESHDRAVO_VST3_BUNDLE "${CMAKE_CURRENT_BINARY_DIR}/KESHDRAVO_artefacts/$<CONFIG>/VST3/KESHDRAVO.vst3")
set(KESHDRAVO_VST3_INSTALL_DIR "$ENV{HOME}/.vst3" CACHE PATH "Folder that `cmake --install` puts KESHDRAVO.vst3 into")
install(DIRECTORY "${KESHDRAVO_VST3_BUNDLE}" DESTINATION "${KESHDRAVO_VST3_INSTALL_DIR}" USE_SOURCE_PERMISSIONS)

# Test executables that compile against the plug-in's own classes link its shared code:
# JUCE's modules come with it, compiled once with the plug-in's definitions.
function(keshdravo_add_plugin_test name)
    add_executable(${name} ${ARGN})
    target_include_directories(${name} PRIVATE
        $<TARGET_PROPERTY:KESHDRAVO,INCLUDE_DIRECTORIES>
        ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${name} PRIVATE
        $<TARGET_PROPERTY:KESHDRAVO,COMPILE_DEFINITIONS>)
    target_link_libraries(${name} PRIVATE KESHDRAVO keshdravo_engine GTest::gtest)
    target_link_options(${name} PRIVATE -fno-lto)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS plugin)
endfunction()
