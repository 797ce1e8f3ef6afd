#!/usr/bin/env bash
# Checks a built Debian package of the desktop program (scripts/package.sh):
# its control fields and contents, lintian's pedantic verdict (no error but the
# maintainer's placeholder address), then installs it with dpkg into a
# throwaway root folder and checks what landed there: the launcher and the
# AppStream metadata pass their validators, the icons have their sizes, and
# the installed executable runs and prints its version and its usage.
# Usage: scripts/package-check.sh PACKAGE.deb   (as root, or with sudo)
set -euo pipefail
deb="$(realpath "$1")"
cd "$(dirname "$0")/.."

app_id=app.tidewell.utility
fail() {
  echo "package-check: $*" >&2
  exit 1
}
field() { dpkg-deb --field "$deb" "$1"; }

# --- The package itself --------------------------------------------------------
version="$(sed -n 's/^set(TIDEWELL_VERSION "\(.*\)")$/\1/p' CMakeLists.txt)"
[[ -n "$version" ]] || fail "no TIDEWELL_VERSION in CMakeLists.txt"
[[ "$(basename "$deb")" == "tidewell-desktop_${version//-/\~}_amd64.deb" ]] ||
  fail "unexpected file name $(basename "$deb") for version $version"
[[ "$(field Package)" == tidewell-desktop ]] || fail "Package is $(field Package)"
[[ "$(field Version)" == "${version//-/\~}" ]] || fail "Version is $(field Version)"
[[ "$(field Architecture)" == amd64 ]] || fail "Architecture is $(field Architecture)"
# Computed by dpkg-shlibdeps: the web engine, the tray and the C library at least.
depends="$(field Depends)"
for library in libc6 libstdc++6 libwebkit2gtk-4.1-0 libgtk-3-0 libayatana-appindicator3-1 \
  libsqlite3-0 libzstd1 libbrotli1; do
  [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] ||
    fail "Depends lacks $library: $depends"
done

# Exactly these files, owned by root, with the usual modes.
expected="-rwxr-xr-x root/root ./usr/bin/tidewell-desktop
-rw-r--r-- root/root ./usr/share/applications/$app_id.desktop
-rw-r--r-- root/root ./usr/share/doc/tidewell-desktop/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/tidewell-desktop/copyright
-rw-r--r-- root/root ./usr/share/icons/hicolor/128x128/apps/$app_id.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/256x256/apps/$app_id.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/32x32/apps/$app_id.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/48x48/apps/$app_id.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/$app_id.svg
-rw-r--r-- root/root ./usr/share/man/man1/tidewell-desktop.1.gz
-rw-r--r-- root/root ./usr/share/metainfo/$app_id.metainfo.xml"
actual="$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort -k3)"
[[ "$actual" == "$expected" ]] || fail "unexpected contents:"$'\n'"$actual"
odd_folders="$(dpkg-deb --contents "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")')"
[[ -z "$odd_folders" ]] || fail "folders with other modes or owners:"$'\n'"$odd_folders"

# What Debian's archive would say. The maintainer's address stays a
# placeholder until the project's owner gives one: that error is expected.
# With --fail-on none its status is non-zero only when it could not check.
lintian_report="$(lintian --pedantic --display-info --tag-display-limit 0 --fail-on none "$deb" 2>&1)" ||
  fail "lintian could not check the package:"$'\n'"$lintian_report"
echo "$lintian_report"
# The address is in the control file and in the changelog's signature.
lintian_errors="$(grep '^E: ' <<<"$lintian_report" | grep -v ' bogus-mail-host' || true)"
[[ -z "$lintian_errors" ]] || fail "lintian reports errors:"$'\n'"$lintian_errors"
# The executable has no section dh_strip would have taken.
unpacked="$(mktemp -d)"
dpkg-deb --extract "$deb" "$unpacked"
sections="$(readelf --section-headers --wide "$unpacked/usr/bin/tidewell-desktop")"
rm -rf "$unpacked"
! grep -qE ' \.(comment|note) ' <<<"$sections" || fail "the executable keeps .comment or .note"

# Its dependencies are met on this machine (which has the build's libraries).
sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
"${sudo[@]}" dpkg --dry-run --install "$deb" >/dev/null

# --- Installed into a throwaway root ------------------------------------------
root="$(mktemp -d)"
trap '"${sudo[@]}" rm -rf "$root"' EXIT
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The libraries it depends on are the host's: the empty root has no packages,
# so dpkg's complaints about each of them are kept for a failure only.
"${sudo[@]}" dpkg --root="$root" --force-depends --install "$deb" >"$root/dpkg.log" 2>&1 ||
  fail "dpkg --root failed:"$'\n'"$(cat "$root/dpkg.log")"
[[ "$(dpkg --root="$root" --status tidewell-desktop | sed -n 's/^Status: //p')" == \
  "install ok installed" ]] || fail "dpkg does not list the package as installed"

installed_version="$("$root/usr/bin/tidewell-desktop" --version)"
[[ "$installed_version" == "Tidewell Utility $version" ]] ||
  fail "the installed program printed: $installed_version"
# --help answers without a display, before anything is made.
usage="$(env -u DISPLAY -u WAYLAND_DISPLAY HOME=/nonexistent XDG_STATE_HOME=/state \
  XDG_DATA_HOME=/data "$root/usr/bin/tidewell-desktop" --help)" ||
  fail "--help did not exit 0"
for expected_line in "Usage: tidewell-desktop [--background]" \
  "History:  /data/$app_id/time-engine" "Settings: /data/$app_id/settings.json" \
  "Log:      /state/$app_id/tidewell.log (and standard error)"; do
  grep -qxF -- "$expected_line" <<<"$usage" || fail "--help lacks \"$expected_line\": $usage"
done
[[ ! -e /nonexistent ]] || fail "--help made a folder"

entry="$root/usr/share/applications/$app_id.desktop"
desktop-file-validate "$entry"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/$app_id.metainfo.xml"
# The launcher starts the installed program by name and names the installed icon.
main_group() { sed -n '/^\[Desktop Entry\]$/,/^\[/p' "$entry"; }
[[ "$(main_group | sed -n 's/^Exec=//p')" == tidewell-desktop ]] || fail "launcher Exec differs"
[[ "$(sed -n 's/^Icon=//p' "$entry")" == "$app_id" ]] || fail "launcher Icon differs"
[[ "$(sed -n 's/^StartupWMClass=//p' "$entry")" == tidewell-desktop ]] ||
  fail "launcher StartupWMClass differs"
# Its one action quits the running copy, for desktops with no tray.
[[ "$(sed -n 's/^Actions=//p' "$entry")" == "Quit;" ]] || fail "launcher Actions differ"
[[ "$(sed -n '/^\[Desktop Action Quit\]$/,$p' "$entry" | sed -n 's/^Exec=//p')" == \
  "tidewell-desktop --quit" ]] || fail "the launcher's Quit action does not run --quit"
man --warnings -l "$root/usr/share/man/man1/tidewell-desktop.1.gz" >/dev/null 2>"$root/man.log" ||
  fail "the manual page cannot be shown"
[[ ! -s "$root/man.log" ]] || fail "the manual page has faults: $(cat "$root/man.log")"

# Each icon is a PNG of its folder's size (width and height from its header).
for side in 32 48 128 256; do
  icon="$root/usr/share/icons/hicolor/${side}x${side}/apps/$app_id.png"
  size="$(python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", "not a PNG"
print("%dx%d" % struct.unpack(">II", data[16:24]))' "$icon")"
  [[ "$size" == "${side}x${side}" ]] || fail "$icon is $size"
done
cmp -s packaging/$app_id.svg "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg" ||
  fail "the scalable icon is not the drawing in packaging/"

# Started from where it was installed, with launch at login on in its settings,
# the program writes its installed path into the user's autostart entry. Its
# own HOME and XDG folders, X server and session bus keep the machine's user
# and any running copy out of it.
home="$root/home"
mkdir -p "$home/data/$app_id" "$home/config" "$home/cache" "$home/state" "$home/runtime"
chmod 700 "$home/runtime"
cat >"$home/data/$app_id/settings.json" <<'JSON'
{"schema_version": 2, "onboarding_complete": false, "protected_roots": [], "exclusions": [],
 "storage_policy": "Automatic", "launch_at_login": true, "protection_paused": false}
JSON
autostart="$home/config/autostart/$app_id.desktop"
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" \
  timeout 120 xvfb-run -a dbus-run-session -- bash -c '
    "$1" --background &
    for _ in $(seq 600); do [[ -s "$2" ]] && break; sleep 0.1; done
    kill "$!"; wait "$!" || true' _ "$root/usr/bin/tidewell-desktop" "$autostart"
[[ -f "$autostart" ]] || fail "the installed program wrote no autostart entry"
grep -qxF "Exec=\"$root/usr/bin/tidewell-desktop\" --background" "$autostart" ||
  fail "the autostart entry does not start the installed program: $(grep ^Exec= "$autostart")"
grep -qxF "TryExec=$root/usr/bin/tidewell-desktop" "$autostart" ||
  fail "the autostart entry's TryExec is not the installed program: $(grep ^TryExec= "$autostart")"
# The program's log went to its file under the state folder, owner-only.
log_file="$home/state/$app_id/tidewell.log"
[[ -f "$log_file" && "$(stat -c %a "$log_file")" == 600 ]] ||
  fail "no owner-only log file at $log_file"

echo "package-check: $(basename "$deb") is sound"
