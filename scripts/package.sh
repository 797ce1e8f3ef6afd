#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine if needed and builds the Debian package of
# the desktop program with CPack: the optimised build (the `release` preset's
# flags) of the program alone, without tests or benchmarks, packed with the
# library dependencies dpkg-shlibdeps finds. Prints the package's path, e.g.
# build/package/tidewell-desktop_0.9.0~beta.1_amd64.deb; install it with
# `apt install ./build/package/tidewell-desktop_0.9.0~beta.1_amd64.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh >&2
cmake --preset package >&2
cmake --build --preset package -j "$(nproc)" >&2
# A package of an earlier version would otherwise be printed beside this one.
rm -f build/package/tidewell-desktop_*.deb
cpack --preset package >&2
ls "$PWD"/build/package/tidewell-desktop_*.deb
