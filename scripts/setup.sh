#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, when it is missing.
# Runs apt-get update at most once, and only when something has to be installed.
set -euo pipefail

packages=(
  g++ make ninja-build cmake pkg-config clang-format
  libsqlite3-dev libzstd-dev zstd libexpected-dev librust-blake3-dev b3sum
  nlohmann-json3-dev uuid-dev libicu-dev unicode-data python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libglib2.0-dev libbrotli-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libsoup-3.0-dev
  xvfb xauth dbus webkit2gtk-driver xdotool x11-utils x11-apps imagemagick python3-xlib
  chromium curl
  librsvg2-bin dpkg-dev desktop-file-utils appstream lintian
  # Called by CPack (the package's Depends), the GUI test (gdbus) and the
  # full-disk tests (a loop volume): present on most machines, not on a fresh one.
  file libglib2.0-bin e2fsprogs mount
)

# The Windows cross build's compiler, Wine and what scripts/windows-deps.sh
# builds from: installed here too, so that a fresh machine pays for one
# apt-get update and one install.
packages+=(
  g++-mingw-w64-x86-64-posix wine64 wine tcl googletest xz-utils
)

# The web page: Node and npm from Debian only where none are present (an image
# may ship its own Node, whose package conflicts with Debian's npm).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi
"$(dirname "$0")/install-missing.sh" "${packages[@]}"

# The page's locked packages. No browser is downloaded: the page tests that
# need one use Debian's chromium.
ui_dir="$(dirname "$0")/../apps/desktop/ui"
if [[ ! -d "$ui_dir/node_modules" || "$ui_dir/package-lock.json" -nt "$ui_dir/node_modules/.package-lock.json" ]]; then
  (cd "$ui_dir" && npm ci --no-audit --no-fund)
fi
