# The Debian package keshdravo_<version>_<arch>.deb, made by CPack from the install component
# "package": the VST3 bundle in /usr/lib/vst3, the LV2 bundle in /usr/lib/lv2, the standalone
# program in /usr/bin with its desktop entry and icon, and the copyright and changelog files
# every Debian package carries; the factory presets come along, the LV2 ones inside the bundle,
# the VST3 ones in /usr/share/vst3/presets/KESH/KESHDRAVO.
#
#   cmake --build build && (cd build && cpack)      # -> build/keshdravo_1.0.0_amd64.deb
#
# The component is left out of a plain `cmake --install build`, which keeps installing the two
# bundles into the user's own plug-in folders (component "user", cmake/KeshdravoPlugin.cmake).

set(KESHDRAVO_PACKAGE_NAME "keshdravo")
set(KESHDRAVO_MAINTAINER "KESH <support@keshdravo.com>")
set(KESHDRAVO_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
set(KESHDRAVO_PACKAGING_BINARY_DIR "${CMAKE_CURRENT_BINARY_DIR}/packaging")

# Paths below are relative to the package's prefix, /usr. The binaries are installed as targets,
# which CPack strips (CPACK_STRIP_FILES); the rest of each bundle is copied as it was built.
install(DIRECTORY "${KESHDRAVO_VST3_BUNDLE}" DESTINATION lib/vst3
    USE_SOURCE_PERMISSIONS COMPONENT package EXCLUDE_FROM_ALL PATTERN "*.so" EXCLUDE)
install(TARGETS KESHDRAVO_VST3
    LIBRARY DESTINATION "lib/vst3/KESHDRAVO.vst3/Contents/${JUCE_TARGET_ARCHITECTURE}-linux"
    COMPONENT package EXCLUDE_FROM_ALL)
install(DIRECTORY "${KESHDRAVO_LV2_BUNDLE}" DESTINATION lib/lv2
    USE_SOURCE_PERMISSIONS COMPONENT package EXCLUDE_FROM_ALL PATTERN "*.so" EXCLUDE)
install(TARGETS KESHDRAVO_LV2 LIBRARY DESTINATION lib/lv2/KESHDRAVO.lv2 COMPONENT package EXCLUDE_FROM_ALL)
install(DIRECTORY "${KESHDRAVO_VST3_PRESETS_DIR}/" DESTINATION share/vst3/presets/KESH/KESHDRAVO
    COMPONENT package EXCLUDE_FROM_ALL FILES_MATCHING PATTERN "*.vstpreset")
install(TARGETS KESHDRAVO_Standalone RUNTIME DESTINATION bin COMPONENT package EXCLUDE_FROM_ALL)
install(FILES "${KESHDRAVO_PACKAGING_DIR}/keshdravo.desktop" DESTINATION share/applications
    COMPONENT package EXCLUDE_FROM_ALL)

# The icon: the logo at a size desktop icon themes list (256 x 256), made from resources/.
find_program(KESHDRAVO_IMAGEMAGICK_CONVERT convert REQUIRED)
set(KESHDRAVO_ICON "${KESHDRAVO_PACKAGING_BINARY_DIR}/keshdravo.png")
add_custom_command(OUTPUT "${KESHDRAVO_ICON}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${KESHDRAVO_PACKAGING_BINARY_DIR}"
    COMMAND "${KESHDRAVO_IMAGEMAGICK_CONVERT}" "${PROJECT_SOURCE_DIR}/resources/KESH_LOGO_RED.png"
            -resize 256x256 -strip "PNG32:${KESHDRAVO_ICON}"
    DEPENDS "${PROJECT_SOURCE_DIR}/resources/KESH_LOGO_RED.png"
    VERBATIM)

# Debian wants the changelog compressed, without a time stamp in the gzip header.
configure_file("${KESHDRAVO_PACKAGING_DIR}/changelog.in" "${KESHDRAVO_PACKAGING_BINARY_DIR}/changelog" @ONLY)
set(KESHDRAVO_CHANGELOG_GZ "${KESHDRAVO_PACKAGING_BINARY_DIR}/changelog.gz")
add_custom_command(OUTPUT "${KESHDRAVO_CHANGELOG_GZ}"
    COMMAND gzip -9 -n -f -k "${KESHDRAVO_PACKAGING_BINARY_DIR}/changelog"
    DEPENDS "${KESHDRAVO_PACKAGING_DIR}/changelog.in"
    VERBATIM)
add_custom_target(keshdravo_package_files ALL DEPENDS "${KESHDRAVO_ICON}" "${KESHDRAVO_CHANGELOG_GZ}")

install(FILES "${KESHDRAVO_ICON}" DESTINATION share/icons/hicolor/256x256/apps
    COMPONENT package EXCLUDE_FROM_ALL)
install(FILES "${KESHDRAVO_PACKAGING_DIR}/copyright" "${KESHDRAVO_CHANGELOG_GZ}"
    DESTINATION share/doc/${KESHDRAVO_PACKAGE_NAME} COMPONENT package EXCLUDE_FROM_ALL)

# ---------------------------------------------------------------------------
set(CPACK_GENERATOR "DEB")
# Only the package component, installed as one tree under /usr.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_CURRENT_BINARY_DIR};KESHDRAVO;package;/")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
set(CPACK_PACKAGE_NAME "${KESHDRAVO_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "KESH")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${KESHDRAVO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "G-funk vocal synthesizer as VST3 and LV2 plug-in and program")
set(CPACK_PACKAGE_DESCRIPTION
    "KESHDRAVO tracks the pitch of a sung voice, can snap it to a key and scale\n"
    "and plays a detuned-saw synth voice at that note with the singer's loudness,\n"
    "blended with a re-tuned copy of the voice, through a resonant low-pass,\n"
    "drive and a small stereo reverb.\n"
    "This package holds the VST3 plug-in, the LV2 plug-in and the standalone\n"
    "program KESHDRAVO (ALSA, or JACK when it is installed).")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESHDRAVO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://keshdravo.com")
# Depends from the libraries the binaries link (dpkg-shlibdeps), plus the X11 libraries JUCE
# opens itself at run time, which no linker entry names. dpkg-shlibdeps knows libcurl only by the
# functions linked, which are older than the options the update check sets; an older libcurl
# would refuse those, so the release the build needs is named too.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libcurl4 (>= ${KESHDRAVO_CURL_MINIMUM}), libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1")
# JUCE opens the JACK library at run time too; without it the program plays through ALSA.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libjack-jackd2-0 | libjack0")

include(CPack)
