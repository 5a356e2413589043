#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need, when any is missing.
# Sourced by scripts/run and scripts/test; safe to run again (it does nothing when all are there).
set -euo pipefail

KEROLIN_PACKAGES=(
    # build
    cmake g++ make pkg-config
    # platform
    libsdl2-dev libsdl2-ttf-dev libfontconfig-dev fonts-sawarabi-gothic
    # MIDI input: the ALSA sequencer and JACK
    libasound2-dev libjack-jackd2-dev
    # sampled kits: samples through libsndfile, drumkit.xml, .h2drumkit archives
    libsndfile1-dev libpugixml-dev libarchive-dev
)
KEROLIN_TEST_PACKAGES=(
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth xdotool x11-utils x11-apps imagemagick
    clang libclang-rt-14-dev
    # the layout and the static checks scripts/test runs on every source file
    clang-format clang-tidy
    # the end-to-end tests ask the window to close the way a window manager does
    libx11-dev
    # the benchmark report: key presses through XTest, a PulseAudio null sink recorded (the
    # start-up tests kill and restart such a server under the program)
    pulseaudio pulseaudio-utils libxtst-dev libpulse-dev
    # the install test validates the desktop entry and the AppStream description
    desktop-file-utils appstream
    # the MIDI tests run on a JACK server of their own (dummy back end); the benchmark report
    # also plays the program through ALSA's jack PCM plugin into it
    jackd2 libasound2-plugins
    # real drum kits nobody here wrote, listed and played by the kit tests
    hydrogen-drumkits
    # loading both cores, to check that the suite passes on a busy machine
    stress-ng
)

kerolin_install_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    if ((${#missing[@]} == 0)); then
        return 0
    fi
    echo "Installing: ${missing[*]}"
    local sudo=()
    if [[ $(id -u) -ne 0 ]]; then
        sudo=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}
