#!/usr/bin/env bash
# Prepares what the Windows cross build links against, from Debian's archive
# alone: installs the MinGW-w64 compiler, Wine and the source-only packages,
# then cross-builds static libraries of SQLite (the amalgamation made from
# Debian's source package), zstd (its library alone, from Debian's source
# package) and GoogleTest (/usr/src/googletest) with CMake package files that
# name them, and copies the header-only libraries (tl::expected, nlohmann JSON)
# and BLAKE3's C sources (with their *_windows_gnu.S kernels) beside them.
#
# The result goes into a folder named after the versions it was made from, so a
# second run with the same packages only checks and prints it; "current" beside
# it points at the last one made. Prints the prefix on standard output.
#
# Usage: scripts/windows-deps.sh
# Environment: TIDEWELL_WINDOWS_DEPS  the cache folder
#              (default ${XDG_CACHE_HOME:-$HOME/.cache}/tidewell-windows-deps)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

log() { echo "windows-deps: $*" >&2; }

"$here/install-missing.sh" g++-mingw-w64-x86-64-posix wine64 wine \
  dpkg-dev xz-utils tcl make gcc \
  libsqlite3-dev libzstd-dev googletest librust-blake3-dev \
  libexpected-dev nlohmann-json3-dev unicode-data

version_of() { dpkg-query -W -f='${Version}' "$1"; }
# The host's packages name the source versions to fetch, so the cross build
# uses the same SQLite and zstd as the Linux one.
sqlite_version=$(version_of libsqlite3-dev)
zstd_version=$(version_of libzstd-dev)
key_text="sqlite3=$sqlite_version libzstd=$zstd_version"
key_text+=" googletest=$(version_of googletest) blake3=$(version_of librust-blake3-dev)"
key_text+=" expected=$(version_of libexpected-dev) json=$(version_of nlohmann-json3-dev)"
key_text+=" mingw=$(version_of g++-mingw-w64-x86-64-posix)"
key_text+=" script=$(sha256sum "$0" | cut -c1-16)"
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-16)

cache="${TIDEWELL_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/tidewell-windows-deps}"
prefix="$cache/$key"
if [[ -f "$prefix/.complete" ]]; then
  ln -sfn "$key" "$cache/current"
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/.work-XXXXXX")
trap 'rm -rf "$work"' EXIT
stage="$work/prefix"
mkdir -p "$stage"/{include,lib,share/cmake,src}
jobs=$(nproc)
((jobs <= 4)) || jobs=4
cc=x86_64-w64-mingw32-gcc-posix
cxx=x86_64-w64-mingw32-g++-posix
ar=x86_64-w64-mingw32-ar

# Source packages come through a private list of deb-src entries (the system's
# own sources, as deb-src), so the machine's apt configuration is left as it is.
apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts"
"$here/deb-src-list.py" /etc/apt >"$apt_dir/parts/deb-src.sources"
apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists" -o "APT::Sandbox::User=root")
log "reading the archive's source lists"
apt-get "${apt_options[@]}" update >&2

# Fetches and unpacks one source package into $work/<name>: the host's version
# first, then any other the lists offer (a mirror may lack a security upload).
fetch_source() {
  local name=$1 wanted=$2 version
  local candidates=("$wanted")
  while read -r version; do
    [[ "$version" == "$wanted" ]] || candidates+=("$version")
  done < <(apt-cache "${apt_options[@]}" showsrc "$name" | sed -n 's/^Version: //p')
  mkdir -p "$work/download-$name"
  for version in "${candidates[@]}"; do
    if (cd "$work/download-$name" &&
      apt-get "${apt_options[@]}" source --download-only "$name=$version" >&2); then
      dpkg-source -x "$work/download-$name/${name}_${version#*:}.dsc" "$work/$name" >&2
      log "$name $version unpacked"
      return 0
    fi
    rm -f "$work/download-$name"/*
  done
  log "no source of $name could be fetched"
  return 1
}

fetch_source sqlite3 "$sqlite_version"
fetch_source libzstd "$zstd_version"

# SQLite: the amalgamation is generated on the host by the source tree's own
# makefile (no configure run: only its generators are needed), then compiled
# alone with Debian's compile-time options (the Linux build links Debian's
# library). The generators get the feature options too: the parser is
# generated with or without the syntax some of them enable.
sqlite_features=(-DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA
  -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS
  -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY
  -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ALLOW_ROWID_IN_VIEW
  -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_JSON1
  -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1
  -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_ENABLE_STMTVTAB
  -DSQLITE_MAX_VARIABLE_NUMBER=250000 -DSQLITE_MAX_DEFAULT_PAGE_SIZE=32768)
build_sqlite() {
  local src="$work/sqlite3" out="$work/sqlite3-host"
  mkdir -p "$out"
  make -C "$out" -f "$src/main.mk" TOP="$src" BCC=gcc TCC=gcc \
    OPTS="${sqlite_features[*]}" sqlite3.c
  "$cc" -O2 -fno-strict-aliasing "${sqlite_features[@]}" -c "$out/sqlite3.c" -o "$out/sqlite3.o"
  "$ar" rcs "$stage/lib/libsqlite3.a" "$out/sqlite3.o"
  cp "$out/sqlite3.h" "$out/sqlite3ext.h" "$stage/include/"
}

# zstd: the library's own makefile, at Debian's -O2 and single-threaded, without
# the dictionary builder and the legacy formats, which the store never uses.
build_zstd() {
  local lib="$work/libzstd/lib"
  make -C "$lib" -j"$jobs" libzstd.a CC="$cc" AR="$ar" CFLAGS=-O2 \
    ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0 ZSTD_LEGACY_SUPPORT=0
  cp "$lib/libzstd.a" "$stage/lib/"
  cp "$lib/zstd.h" "$lib/zstd_errors.h" "$stage/include/"
}

# GoogleTest: the three libraries the tests link, each from its one "-all"
# file as GoogleTest's own build makes them, compiled as the tests are (C++20,
# Windows threads rather than pthreads).
build_googletest() {
  local src=/usr/src/googletest out="$work/googletest" unit pid pids=()
  local flags=(-O2 -DNDEBUG -std=c++20 -DGTEST_HAS_PTHREAD=0
    -I"$src/googletest/include" -I"$src/googletest"
    -I"$src/googlemock/include" -I"$src/googlemock")
  mkdir -p "$out"
  for unit in googletest/src/gtest-all googletest/src/gtest_main googlemock/src/gmock-all; do
    "$cxx" "${flags[@]}" -c "$src/$unit.cc" -o "$out/$(basename "$unit").o" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  "$ar" rcs "$stage/lib/libgtest.a" "$out/gtest-all.o"
  "$ar" rcs "$stage/lib/libgtest_main.a" "$out/gtest_main.o"
  "$ar" rcs "$stage/lib/libgmock.a" "$out/gmock-all.o"
  cp -r "$src/googletest/include/gtest" "$src/googlemock/include/gmock" "$stage/include/"
}

# Writes the CMake package file of one package built here: its static
# libraries as imported targets, under the names its own package file gives
# them. Usage: package_file NAME DEFINITIONS TARGET,LIBRARY[,DEPENDENCY]...
package_file() {
  local name=$1 definitions=$2 entry target library dependency file
  shift 2
  mkdir -p "$stage/lib/cmake/$name"
  file="$stage/lib/cmake/$name/${name}Config.cmake"
  # shellcheck disable=SC2016 # CMake's own variable, written as it is.
  echo 'get_filename_component(_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)' >"$file"
  for entry in "$@"; do
    IFS=, read -r target library dependency <<<"$entry"
    cat >>"$file" <<CMAKE
if(NOT TARGET $target)
  add_library($target STATIC IMPORTED)
  set_target_properties($target PROPERTIES
    IMPORTED_LOCATION "\${_prefix}/lib/$library"
    INTERFACE_INCLUDE_DIRECTORIES "\${_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS "$definitions"
    INTERFACE_LINK_LIBRARIES "$dependency")
endif()
CMAKE
  done
}

# The three builds run side by side (SQLite's one large file would otherwise
# leave a core idle); each one's output is shown only if it fails.
log "building SQLite, zstd and GoogleTest"
builds=(sqlite zstd googletest)
pids=()
for name in "${builds[@]}"; do
  "build_$name" >"$work/$name.log" 2>&1 &
  pids+=($!)
done
for i in "${!builds[@]}"; do
  wait "${pids[$i]}" || { cat "$work/${builds[$i]}.log" >&2; log "${builds[$i]} failed"; exit 1; }
done
package_file zstd "" zstd::libzstd_static,libzstd.a
package_file GTest GTEST_HAS_PTHREAD=0 GTest::gtest,libgtest.a \
  GTest::gtest_main,libgtest_main.a,GTest::gtest GTest::gmock,libgmock.a,GTest::gtest

# Header-only libraries: their headers and CMake package files, which find
# their headers relative to themselves.
cp -r /usr/include/tl /usr/include/nlohmann "$stage/include/"
cp -r /usr/share/cmake/tl-expected /usr/share/cmake/nlohmann_json "$stage/share/cmake/"

blake3_c=$(find /usr/share/cargo/registry -maxdepth 2 -type d -path '*/blake3-*/c' | sort -V | tail -1)
[[ -n "$blake3_c" ]] || { log "BLAKE3 C sources not found"; exit 1; }
cp -r "$blake3_c" "$stage/src/blake3"

echo "$key_text" >"$stage/.versions"
touch "$stage/.complete"
rm -rf "$prefix"
mv "$stage" "$prefix"
ln -sfn "$key" "$cache/current"
log "ready in $prefix"
echo "$prefix"
