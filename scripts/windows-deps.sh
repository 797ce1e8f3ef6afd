#!/usr/bin/env bash
# Prepares what the Windows cross build links against, from Debian's archive
# alone: installs the MinGW-w64 compiler, Wine and the source-only packages,
# then cross-builds SQLite (the amalgamation made from Debian's source package),
# zstd (Debian's source package) and GoogleTest (/usr/src/googletest) as static
# libraries, and copies the header-only libraries (tl::expected, nlohmann JSON)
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

packages=(
  g++-mingw-w64-x86-64-posix wine64 wine
  cmake ninja-build dpkg-dev xz-utils tcl make gcc
  libsqlite3-dev libzstd-dev googletest librust-blake3-dev
  libexpected-dev nlohmann-json3-dev unicode-data
)
missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
if ((${#missing[@]})); then
  log "installing ${missing[*]}"
  "${sudo[@]}" apt-get update >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends \
    "${missing[@]}" >&2
fi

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
toolchain="$here/../cmake/toolchains/mingw-w64.cmake"

# Source packages come through a private list of deb-src entries (the system's
# own sources, as deb-src), so the machine's apt configuration is left as it is.
apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts"
for f in /etc/apt/sources.list.d/*.sources; do
  [[ -e "$f" ]] || continue
  sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/parts/$(basename "$f")"
done
if [[ -f /etc/apt/sources.list ]]; then
  sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$apt_dir/parts/main.list"
fi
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

# SQLite: the amalgamation is generated on the host, then compiled alone with
# Debian's own compile-time options (the Linux build links Debian's library).
log "building the SQLite amalgamation"
(cd "$work/sqlite3" && mkdir -p host && cd host && ../configure --disable-tcl >/dev/null &&
  make -j"$jobs" sqlite3.c >/dev/null) >&2
sqlite_flags=(-O2 -fno-strict-aliasing
  -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA
  -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS
  -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY
  -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ALLOW_ROWID_IN_VIEW
  -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_JSON1
  -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1
  -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_ENABLE_STMTVTAB
  -DSQLITE_MAX_VARIABLE_NUMBER=250000 -DSQLITE_MAX_DEFAULT_PAGE_SIZE=32768)
log "cross-compiling SQLite"
"$cc" "${sqlite_flags[@]}" -c "$work/sqlite3/host/sqlite3.c" -o "$work/sqlite3.o"
x86_64-w64-mingw32-ar rcs "$stage/lib/libsqlite3.a" "$work/sqlite3.o"
cp "$work/sqlite3/host/sqlite3.h" "$work/sqlite3/src/sqlite3ext.h" "$stage/include/"

cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$stage" -DTIDEWELL_WINDOWS_DEPS_BOOTSTRAP=ON)

log "cross-building zstd"
cmake -S "$work/libzstd/build/cmake" -B "$work/zstd-build" "${cmake_cross[@]}" \
  -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=OFF \
  -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF >&2
cmake --build "$work/zstd-build" -j"$jobs" >&2
cmake --install "$work/zstd-build" >&2

log "cross-building GoogleTest"
cmake -S /usr/src/googletest -B "$work/gtest-build" "${cmake_cross[@]}" \
  -Dgtest_disable_pthreads=OFF -DBUILD_GMOCK=ON >&2
cmake --build "$work/gtest-build" -j"$jobs" >&2
cmake --install "$work/gtest-build" >&2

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
