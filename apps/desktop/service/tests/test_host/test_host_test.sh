#!/usr/bin/env bash
# Drives tidewell-test-host with curl on temporary folders: the token check,
# command round trips, the scripted folder picker, the embedded page files with
# the program's headers (byte for byte the folder they were embedded from), and
# a clean end on SIGTERM.
# Usage: test_host_test.sh PATH_TO_TIDEWELL_TEST_HOST EMBEDDED_PAGE_FOLDER
set -euo pipefail
host_binary=$1
page_folder=$2
work=$(mktemp -d)
host_pid=
cleanup() {
  if [[ -n $host_pid ]] && kill -0 "$host_pid" 2>/dev/null; then kill -TERM "$host_pid"; wait "$host_pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {  # NAME EXPECTED ACTUAL
  if [[ $2 == "$3" ]]; then echo "ok: $1"; else echo "FAIL: $1: expected [$2], got [$3]"; failures=$((failures + 1)); fi
}

export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME" "$work/docs"

"$host_binary" > "$work/out" 2> "$work/err" &
host_pid=$!
for _ in $(seq 100); do [[ -s $work/out ]] && break; sleep 0.1; done
read -r url token < "$work/out"
[[ $url =~ ^http://127\.0\.0\.1:[0-9]+/$ ]] || { echo "FAIL: first line: $url"; exit 1; }
[[ ${#token} -ge 32 ]] || { echo "FAIL: short token"; exit 1; }

post() {  # PATH BODY [TOKEN]: prints "STATUS BODY"
  local headers=(-H 'Content-Type: application/json')
  [[ $# -ge 3 ]] && headers+=(-H "X-Tidewell-Token: $3")
  curl -s -o "$work/body" -w '%{http_code}' -X POST "${headers[@]}" --data-binary "$2" "$url${1#/}"
  printf ' %s' "$(cat "$work/body")"
}

check "no token" "403 forbidden" "$(post /invoke/get_settings '{}')"
check "wrong token" "403 forbidden" "$(post /invoke/get_settings '{}' "x$token")"
check "empty token" "403 forbidden" "$(post /invoke/get_settings '{}' '')"
check "picker answer without token" "403 forbidden" "$(post /test/choose_folder '"/x"')"
check "get_settings" '200 {"onboarding_complete":false,"protected_roots":[],"exclusions":[],"storage_mode":"automatic","custom_quota_bytes":null,"launch_at_login":false}' \
  "$(post /invoke/get_settings '' "$token")"
# A request refused for what it asks is a 400 with the same text the page shows;
# 500 is left for a failure of the program itself.
check "unknown command" '400 "unknown command: Get_settings"' "$(post /invoke/Get_settings '{}' "$token")"
check "argument error" '400 "invalid arguments for command `version_history`: missing argument `path`"' \
  "$(post /invoke/version_history '{}' "$token")"
check "wrong type" '400 "invalid arguments for command `restore_version`: argument `preserveCurrent` must be a boolean, got string \"yes\""' \
  "$(post /invoke/restore_version '{"versionId":"x","destination":"/a","preserveCurrent":"yes"}' "$token")"
check "duplicate key" '400 "invalid arguments for command `version_history`: duplicate key `path`"' \
  "$(post /invoke/version_history '{"path":"/a","path":"/b"}' "$token")"
check "refused folder" "400 \"protected folder does not exist: $work/none\"" \
  "$(post /invoke/save_settings "{\"input\":{\"protected_roots\":[\"$work/none\"]}}" "$token")"
check "NUL in a folder" "400 \"protected folder contains a NUL character: $work/docs\\\\0/../..\"" \
  "$(post /invoke/save_settings "{\"input\":{\"protected_roots\":[\"$work/docs\\u0000/../..\"]}}" "$token")"
check "not an id" '400 "invalid UUID: not-an-id"' \
  "$(post /invoke/restore_as_copy '{"versionId":"not-an-id","originalPath":"/a"}' "$token")"
check "picker answer of another type" '400 "expected a JSON string or null"' "$(post /test/choose_folder '3' "$token")"
check "save_settings" "200 [\"$work/docs\"]" \
  "$(post /invoke/save_settings "{\"input\":{\"protected_roots\":[\"$work/docs\"]}}" "$token" | sed 's/^200 .*"protected_roots":\(\[[^]]*\]\).*/200 \1/')"
check "settings file written" 1 "$(grep -c "\"$work/docs\"" "$HOME/.local/share/app.tidewell.utility/settings.json")"
check "queue a picker answer" "200 null" "$(post /test/choose_folder "\"$work/docs\"" "$token")"
check "queue a cancel" "200 null" "$(post /test/choose_folder 'null' "$token")"
check "picker answer" "200 \"$work/docs\"" "$(post /invoke/choose_folder '{}' "$token")"
check "picker cancelled" "200 null" "$(post /invoke/choose_folder '{}' "$token")"
check "picker queue empty" "200 null" "$(post /invoke/choose_folder '{}' "$token")"

headers() { curl -s -D - -o /dev/null --path-as-is "$url${1#/}" | tr -d '\r'; }
index=$(headers /)
check "index status" "HTTP/1.1 200 OK" "$(head -1 <<< "$index")"
check "index type" "Content-Type: text/html; charset=utf-8" "$(grep -i '^content-type' <<< "$index")"
check "policy" "Content-Security-Policy: default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; frame-src 'self' data:; object-src 'none'; connect-src 'self'" \
  "$(grep -i '^content-security-policy' <<< "$index")"
check "nosniff" "X-Content-Type-Options: nosniff" "$(grep -i '^x-content-type-options' <<< "$index")"
check "/ is the page" "$(sha256sum < "$page_folder/index.html")" "$(curl -s "$url" | sha256sum)"
served=0
while IFS= read -r -d '' file; do
  relative=${file#"$page_folder"}
  check "body $relative" "$(sha256sum < "$file")" "$(curl -s "$url${relative#/}" | sha256sum)"
  served=$((served + 1))
done < <(find "$page_folder" -type f -print0)
[[ $served -ge 2 ]] || { echo "FAIL: only $served page files in $page_folder"; failures=$((failures + 1)); }
js=$(find "$page_folder/assets" -name '*.js' | head -1)
check "script type" "Content-Type: text/javascript; charset=utf-8" "$(headers "/assets/$(basename "$js")" | grep -i '^content-type')"
for path in /missing.js /assets /../page/index.html /assets/../../page/index.html /%2e%2e/page/index.html; do
  check "404 $path" "404" "$(curl -s -o /dev/null -w '%{http_code}' --path-as-is "$url${path#/}")"
done

kill -TERM "$host_pid"
status=0
wait "$host_pid" || status=$?
host_pid=
check "clean exit on SIGTERM" 0 "$status"
if [[ -s $work/err ]]; then echo "standard error:"; cat "$work/err"; fi
[[ $failures -eq 0 ]] || { echo "$failures failed"; exit 1; }
echo "all passed"
