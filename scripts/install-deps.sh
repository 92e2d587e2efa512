#!/usr/bin/env bash
# Installs what building and testing KESHDRAVO needs on Debian 12 (run as root).
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache git
    juce-modules-source
    libcurl4-openssl-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev libxext-dev
    libasound2-dev libjack-jackd2-dev libgl-dev
    libpng-dev libjpeg-dev zlib1g-dev libflac-dev libvorbis-dev libogg-dev
    libfftw3-dev
    nlohmann-json3-dev libexpat1-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth x11-apps xdotool imagemagick fonts-dejavu-core
    python3 openssl
    ladspa-sdk               # ladspa.h, for the LADSPA hosting the peer benchmark uses
    x42-plugins autotalent   # the two pitch correctors the peer benchmark runs beside KESHDRAVO
    dpkg-dev lilv-utils lintian
    ardour   # ardour7-lua and its VST3 scanner: the real-DAW test (tests/daw)
    gdb      # the stacks of a stalled Ardour session process, which tell Ardour's own export deadlock from any other hang (tests/daw)
    liblilv-dev lv2-dev sordi   # the Audacity-like LV2 host and lv2_validate (tests/lv2hosts)
    jalv jackd2                 # jalv on a private JACK server with the dummy backend (tests/lv2hosts)
    clang-14 libfuzzer-14-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
