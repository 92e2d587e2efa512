# keshdravo_host: JUCE compiled once with VST3, LV2 and LADSPA hosting on (LV2 and LADSPA for
# the peer benchmark), plus our helpers for loading a module, rendering audio through it, the
# demo voice and WAV files. The render tool, the peer benchmark and the real-host tests link it.

file(GLOB KESHDRAVO_HOST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/host/*.cpp)
add_library(keshdravo_host STATIC ${KESHDRAVO_HOST_SOURCES})
target_include_directories(keshdravo_host PUBLIC ${PROJECT_SOURCE_DIR}/tools/host)
# The plug-in's readout interface (source/processor/ReadoutInterface.h) and the VST3 SDK it builds on.
target_include_directories(keshdravo_host PUBLIC ${PROJECT_SOURCE_DIR}/source)
target_include_directories(keshdravo_host SYSTEM PUBLIC
    ${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK)

target_compile_definitions(keshdravo_host
    PUBLIC
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        JUCE_STANDALONE_APPLICATION=1
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_VST=0
        JUCE_PLUGINHOST_LADSPA=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_USE_LAME_AUDIO_FORMAT=0
        JUCE_USE_WINDOWS_MEDIA_FORMAT=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        KESHDRAVO_VERSION="${PROJECT_VERSION}")

# The build folder's path goes into the one file that needs it: anywhere else it would make every
# JUCE object of this library differ between checkouts, and ccache could never reuse them.
set_source_files_properties(${PROJECT_SOURCE_DIR}/tools/host/PluginHost.cpp PROPERTIES COMPILE_DEFINITIONS
    "KESHDRAVO_DEFAULT_VST3=\"${KESHDRAVO_VST3_BUNDLE}\";KESHDRAVO_DEFAULT_LV2=\"${KESHDRAVO_LV2_BUNDLE}\";KESHDRAVO_LV2_URI=\"${KESHDRAVO_LV2_URI}\"")

# The module sources are compiled into this library only (PRIVATE); users get the headers and
# definitions through the PUBLIC interface below.
# The AddressSanitizer build tests the plug-in, not the host: this library (JUCE's hosting side and
# our helpers) is compiled without instrumentation, which ASan allows, as its runtime is linked
# into every executable and its allocator serves all code in the process. The plug-in still meets
# the redzones around every buffer a host allocates and hands it. ThreadSanitizer has no such
# leeway: it sees only the synchronisation of instrumented code, so an uninstrumented host would
# hide races between its threads and the plug-in's, or report false ones; that build keeps it.
# Compiled as in the Release build (scripts/test-sanitized.sh gives the build type Release's flags;
# JUCE adds its -O3 only to Release), its objects are the Release build's own, which ccache hands
# over: the sanitizer stage of CI compiles none of them.
if(KESHDRAVO_SANITIZERS)
    set_property(TARGET keshdravo_host PROPERTY COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Release>>:-O3>")
endif()

target_link_libraries(keshdravo_host
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_gui_basics
        PkgConfig::KESH_SYSTEM_IMAGE_LIBS
        X11
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)
target_include_directories(keshdravo_host PUBLIC
    $<TARGET_PROPERTY:juce::juce_core,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(keshdravo_host PUBLIC
    $<TARGET_PROPERTY:juce::juce_audio_processors,INTERFACE_COMPILE_DEFINITIONS>
    $<TARGET_PROPERTY:juce::juce_audio_formats,INTERFACE_COMPILE_DEFINITIONS>
    $<TARGET_PROPERTY:juce::juce_audio_basics,INTERFACE_COMPILE_DEFINITIONS>
    $<TARGET_PROPERTY:juce::juce_gui_extra,INTERFACE_COMPILE_DEFINITIONS>
    $<TARGET_PROPERTY:juce::juce_gui_basics,INTERFACE_COMPILE_DEFINITIONS>
    $<TARGET_PROPERTY:juce::juce_graphics,INTERFACE_COMPILE_DEFINITIONS>
    $<TARGET_PROPERTY:juce::juce_events,INTERFACE_COMPILE_DEFINITIONS>
    $<TARGET_PROPERTY:juce::juce_data_structures,INTERFACE_COMPILE_DEFINITIONS>
    $<TARGET_PROPERTY:juce::juce_core,INTERFACE_COMPILE_DEFINITIONS>)
