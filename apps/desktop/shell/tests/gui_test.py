"""The desktop program, driven from outside as a user and a tray host would.

Runs inside gui_test.sh (a virtual X server, a private session bus). Checks the
shell's test page from inside the web view (bridge app), then the real
program: the window it maps, hiding on close, second starts, a hidden start,
the tray menu over com.canonical.dbusmenu with the service behind it (pause and
resume in the settings file, Quit during a baseline scan), a start that fails
on a blocked data folder, and the real page in the real window through
WebKitWebDriver. Writes screenshots to the artifact folder."""

import atexit
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from Xlib import X, display, protocol

from desktop_session import (ITEM_PATH, MENU_PATH, PATIENCE, attach_driver, click_item, driver_ready, free_port, gdbus,
                             inspector_env, log_file, log_text, menu_items, new_profile, settings_file,
                             thread_states, tray_owner, tray_owners, wait_for, webdriver,
                             write_onboarded_settings)

PROGRAM, BRIDGE_APP, ARTIFACTS, DRIVEN_PROGRAM = sys.argv[1:5]
TOOLTIP = "Tidewell \u2014 private local file history"
# Large enough that restoring it takes seconds, even in an optimised build.
RESTORE_MIB = 256

os.makedirs(ARTIFACTS, exist_ok=True)
root_folder = tempfile.mkdtemp(prefix="tidewell-gui-")


ENV = new_profile(root_folder, "shell")

failures = []


def check(condition, message):
    if condition:
        print("ok:", message)
    else:
        print("FAILED:", message)
        failures.append(message)


# --- X windows ---------------------------------------------------------------

x = display.Display()
WM_PROTOCOLS = x.intern_atom("WM_PROTOCOLS")
WM_DELETE_WINDOW = x.intern_atom("WM_DELETE_WINDOW")
NET_WM_NAME = x.intern_atom("_NET_WM_NAME")
UTF8 = x.intern_atom("UTF8_STRING")


def title_of(window):
    try:
        prop = window.get_full_property(NET_WM_NAME, UTF8)
        if prop is not None:
            return prop.value.decode("utf-8", "replace")
        name = window.get_wm_name()
        return name if isinstance(name, str) else None
    except Exception:  # the window went away meanwhile
        return None


def windows_titled(title, viewable_only):
    found = []
    stack = [x.screen().root]
    while stack:
        window = stack.pop()
        try:
            stack.extend(window.query_tree().children)
            viewable = window.get_attributes().map_state == X.IsViewable
        except Exception:
            continue
        if title_of(window) == title and (viewable or not viewable_only):
            found.append(window)
    return found


NET_WM_WINDOW_TYPE = x.intern_atom("_NET_WM_WINDOW_TYPE")
NET_WM_WINDOW_TYPE_DIALOG = x.intern_atom("_NET_WM_WINDOW_TYPE_DIALOG")


def is_dialog(window):
    try:
        types = window.get_full_property(NET_WM_WINDOW_TYPE, X.AnyPropertyType)
    except Exception:  # the window went away meanwhile
        return False
    return types is not None and NET_WM_WINDOW_TYPE_DIALOG in types.value


def dialogs_titled(title):
    """Shown dialogs only: GTK titles its untitled windows with the program's
    name, so the folder picker's completion popup, shown while a path is typed,
    is also "Tidewell Utility" for a moment."""
    return [window for window in windows_titled(title, viewable_only=True) if is_dialog(window)]


def shown_window():
    windows = windows_titled("Tidewell", viewable_only=True)
    return windows[0] if windows else None


def close(window):
    """What a window manager sends for the title bar's close button."""
    event = protocol.event.ClientMessage(
        window=window, client_type=WM_PROTOCOLS, data=(32, [WM_DELETE_WINDOW, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    x.flush()


def page_painted():
    """True once the shown window holds more than its background colour: WebKit
    paints some time after the page's document is ready."""
    window = shown_window()
    if window is None:
        return False
    try:
        geometry = window.get_geometry()
        image = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
    except Exception:  # the window changed meanwhile
        return False
    return len(set(image.data[::4 * 37])) > 8


def screenshot(name):
    path = os.path.join(ARTIFACTS, name)
    subprocess.run(["import", "-window", "root", path], check=True, env=ENV)
    print("screenshot:", path)


# --- Session bus ---------------------------------------------------------------

def click(owner, label):
    answer = click_item(owner, label)
    # Quit may end the process before the menu's reply leaves it.
    ended_first = label == "Quit" and "NoReply" in answer.stderr
    check(answer.returncode == 0 or ended_first,
          "the menu takes a click on " + label + " " + answer.stderr.strip())


def item_property(owner, name):
    return gdbus("--object-path", ITEM_PATH, "--method", "org.freedesktop.DBus.Properties.Get",
                 "org.kde.StatusNotifierItem", name, dest=owner).stdout.strip()


started = []


@atexit.register
def end_what_we_started():
    for process in started:
        if process.poll() is None:
            process.kill()
            process.wait()
    shutil.rmtree(root_folder, ignore_errors=True)


def start(*args, env=None, program=None, **options):
    process = subprocess.Popen([program or PROGRAM, *args], env=env or ENV, **options)
    started.append(process)
    return process


def second_start(*args):
    return subprocess.run([PROGRAM, *args], env=ENV, capture_output=True, timeout=PATIENCE).returncode


def quit_via_tray(process, owner):
    click(owner, "Quit")
    code = process.wait(timeout=PATIENCE)
    check(code == 0, "Quit ends the program with exit code 0 (got %s)" % code)
    check(tray_owner() is None, "after Quit the tray menu is gone from the bus")


# --- --help, before any display ----------------------------------------------------

no_display = {key: value for key, value in ENV.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
helped = subprocess.run([PROGRAM, "--help"], env=no_display, capture_output=True, text=True,
                        timeout=PATIENCE)
check(helped.returncode == 0, "--help exits 0 without a display (got %d %s)"
      % (helped.returncode, helped.stderr.strip()))
for expected in ["Usage: tidewell-desktop [--background]", "  --background ", "  --quit ", "  --version ",
                 "  --help ",
                 "History:  " + os.path.join(ENV["XDG_DATA_HOME"], "app.tidewell.utility", "time-engine"),
                 "Settings: " + settings_file(ENV),
                 "Log:      " + log_file(ENV) + " (and standard error)"]:
    check(any(line.startswith(expected) for line in helped.stdout.splitlines()),
          "--help has a line %r" % expected)
if failures:
    print(helped.stdout)
check(not os.path.exists(os.path.dirname(log_file(ENV))), "--help makes no log folder")

# --- The page's own checks, through the real shell -------------------------------

chosen = os.path.join(ENV["HOME"], "Chosen Folder")
os.makedirs(chosen)
bridge = subprocess.Popen([BRIDGE_APP], env=ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)
started.append(bridge)
picker = wait_for(lambda: windows_titled("Choose a folder", viewable_only=True), "the folder picker")[0]
screenshot("folder-picker.png")
# The service's tray actions are the ones the start-up step returned.
bridge_owner = wait_for(tray_owner, "the bridge app's tray")
click(bridge_owner, "Pause protection")
click(bridge_owner, "Resume protection")
# Pick the folder the way a user types it: the location entry, then Enter.
subprocess.run(["xdotool", "windowfocus", "--sync", str(picker.id)], check=True, env=ENV)
subprocess.run(["xdotool", "key", "ctrl+l"], check=True, env=ENV)
subprocess.run(["xdotool", "type", "--delay", "20", chosen], check=True, env=ENV)
subprocess.run(["xdotool", "key", "Return"], check=True, env=ENV)
# Then the page asks a confirm() question, in a dialog of the program's own.
dialog = wait_for(lambda: dialogs_titled("Tidewell Utility"), "the confirm dialog")[0]
screenshot("confirm-dialog.png")
check(windows_titled("JavaScript - tidewell://app/index.html", viewable_only=False) == [],
      "no dialog carries WebKit's own title")
# A key pressed before the dialog has the focus goes to the page: press again
# until the dialog has gone.
for _ in range(40):
    if dialog.id not in [shown.id for shown in dialogs_titled("Tidewell Utility")]:
        break
    subprocess.run(["xdotool", "windowfocus", "--sync", str(dialog.id)], env=ENV)
    subprocess.run(["xdotool", "key", "Return"], env=ENV)
    time.sleep(0.5)
else:
    check(False, "the confirm dialog closes on Return")
try:
    bridge_out, bridge_err = bridge.communicate(timeout=PATIENCE * 2)
except subprocess.TimeoutExpired:
    screenshot("bridge-app-stuck.png")
    bridge.kill()
    bridge_out, bridge_err = bridge.communicate()
    check(False, "the bridge app ends by itself once the page's checks are done")
with open(os.path.join(ARTIFACTS, "bridge-app.stderr"), "w") as saved:
    saved.write(bridge_err)
report = next((line[len("report "):] for line in bridge_out.splitlines() if line.startswith("report ")), None)
check(report is not None, "the test page reports its checks\n" + bridge_out + bridge_err[-3000:])
if report is not None:
    got = json.loads(report)
    expected = {
        "bridge": "function",
        "echo": {"text": "Grüße \u2014 \"quoted\"", "list": [1, 2.5, None]},
        "no_args": "{}",
        "fail": "outer message",
        "later": {"n": 7},
        "unknown": "unknown command: no_such_command",
        "not_json": "command message is not valid",
        "style_applied": "rgb(16, 22, 31)",
        "foreign_image": "img-src",
        "data_image": "loaded",
        "foreign_fetch": "connect-src",
        "inline_script": "script-src-elem",
        "new_window": "refused",
        "answered_while_picking": {"during": "picker"},
    }
    for key, value in expected.items():
        check(got.get(key) == value, "page check %s = %r (got %r)" % (key, value, got.get(key)))
check("tray pause\ntray resume\n" in bridge_out,
      "the tray's Pause and Resume run the start-up step's actions")
check(("picked " + json.dumps({"folder": chosen}, separators=(",", ":"))) in bridge_out,
      "the folder picker answers the chosen folder later")
check('confirmed {"answer":true}' in bridge_out, "the confirm dialog answers OK to the page")
check('still_here {"href":"tidewell://app/index.html"}' in bridge_out,
      "leaving the program's origin is refused and the page stays")
check(bridge.returncode == 0, "the bridge app ends with 0 (got %d)" % bridge.returncode)

# --- A plain start --------------------------------------------------------------

primary = start()
window = wait_for(shown_window, "the window Tidewell")
geometry = window.get_geometry()
check((geometry.width, geometry.height) == (1120, 760),
      "the window is 1120x760 (got %dx%d)" % (geometry.width, geometry.height))
NET_WM_ICON = x.intern_atom("_NET_WM_ICON")
icon = window.get_full_property(NET_WM_ICON, X.AnyPropertyType)
icon_values = list(icon.value) if icon is not None else []
check(icon_values[:2] == [16, 16] and len(icon_values) >= 2 + 256,
      "the window carries a 16x16 icon (got %r)" % icon_values[:2])
if len(icon_values) >= 2 + 256:
    argb = [value & 0xFFFFFFFF for value in icon_values[2:2 + 256]]
    check(all(value >> 24 == 0xFF for value in argb), "the window icon is fully opaque")
    check(argb[0] == 0xFF000000 and argb[5 * 16 + 2] == 0xFF404040 and argb[3 * 16 + 3] == 0xFFD6D6D6,
          "the window icon is a light square on black with a dark mark")
hints = window.get_wm_normal_hints()
check((hints.min_width, hints.min_height) == (900, 640),
      "the window refuses less than 900x640 (got %dx%d)" % (hints.min_width, hints.min_height))
owner = wait_for(tray_owner, "the tray menu on the session bus")
check([text for _, text in menu_items(owner)] ==
      ["Open Tidewell", "Pause protection", "Resume protection", "-", "Quit"],
      "the tray menu is Open, Pause, Resume, a separator, Quit (got %r)" % menu_items(owner))
check(item_property(owner, "Title") == "(<'%s'>,)" % TOOLTIP,
      "the tray's title carries the tooltip (got %s)" % item_property(owner, "Title"))
icon_file = re.search(r"'([^']*)'", item_property(owner, "IconName")).group(1)
pixels = subprocess.run(["convert", icon_file, "rgba:-"],
                        capture_output=True, env=ENV).stdout
expected_pixels = bytearray(1024)
for row in range(2, 14):
    for column in range(2, 14):
        expected_pixels[(row * 16 + column) * 4:(row * 16 + column) * 4 + 4] = bytes([238, 238, 238, 255])
check(pixels == bytes(expected_pixels), "the tray image file holds the built-in pixels")
check(icon_file == os.path.join(ENV["XDG_RUNTIME_DIR"], "app.tidewell.utility",
                                "app.tidewell.utility-tray.png"),
      "the tray image lives in the private runtime folder")
time.sleep(2)  # let the page paint before the picture
screenshot("plain-start.png")

close(window)
wait_for(lambda: shown_window() is None, "the window to hide after a close request")
check(primary.poll() is None, "closing the window leaves the program running")

code = second_start()
check(code == 0, "a second start exits 0 (got %d)" % code)
wait_for(shown_window, "the window to come back after a second start")
check(primary.poll() is None, "the first copy still runs after the second start")

close(shown_window())
wait_for(lambda: shown_window() is None, "the window to hide again")
code = second_start("--background")
check(code == 0, "a second start with --background exits 0 (got %d)" % code)
time.sleep(1.0)  # a show would have mapped the window by now
check(shown_window() is None, "a second start with --background leaves the window hidden")

click(owner, "Open Tidewell")
wait_for(shown_window, "Open Tidewell to show the window")
quit_via_tray(primary, owner)

# --- A hidden start -------------------------------------------------------------

hidden = start("--background")
owner = wait_for(tray_owner, "the tray of the hidden start")
time.sleep(1.0)
check(windows_titled("Tidewell", viewable_only=False) == [],
      "a hidden start creates no X window at all (it cannot flash)")
answer = gdbus("--object-path", ITEM_PATH, "--method", "org.kde.StatusNotifierItem.SecondaryActivate",
               "0", "0", dest=owner)
check(answer.returncode == 0, "the tray takes a middle click " + answer.stderr.strip())
wait_for(shown_window, "the middle click to show the window")
time.sleep(2)
screenshot("hidden-start-opened.png")
quit_via_tray(hidden, owner)

# --- Without a tray: --quit, and a start whose runtime folder is unset ---------------

quitting = start()
wait_for(shown_window, "the window of the copy to quit")
wait_for(tray_owner, "the tray of the copy to quit")
close(shown_window())
wait_for(lambda: shown_window() is None, "the window to hide before the start without a runtime folder")
no_runtime = {key: value for key, value in ENV.items() if key != "XDG_RUNTIME_DIR"}
handed = subprocess.run([PROGRAM], env=no_runtime, capture_output=True, text=True, timeout=PATIENCE)
check(handed.returncode == 0, "a start with XDG_RUNTIME_DIR unset exits 0 (got %d %s)"
      % (handed.returncode, handed.stderr.strip()))
wait_for(shown_window, "the start without a runtime folder to show the running copy's window")
check(len(tray_owners()) == 1 and len(windows_titled("Tidewell", viewable_only=True)) == 1,
      "and no second copy runs: one tray, one window (got %r)" % tray_owners())
log_path = log_file(ENV)
check(os.path.isfile(log_path) and os.stat(log_path).st_mode & 0o777 == 0o600
      and os.stat(os.path.dirname(log_path)).st_mode & 0o777 == 0o700,
      "the program's log file is the user's alone, in a private folder")
asked = subprocess.run([PROGRAM, "--quit"], env=no_runtime, capture_output=True, text=True,
                       timeout=PATIENCE)
check(asked.returncode == 0, "--quit exits 0 (got %d %s)" % (asked.returncode, asked.stderr.strip()))
ended = quitting.wait(timeout=5)
check(ended == 0, "--quit returns once the running copy has ended, with 0 (got %r)" % ended)
check(tray_owner() is None, "after --quit the tray menu is gone from the bus")
asked = subprocess.run([PROGRAM, "--quit"], env=ENV, capture_output=True, text=True, timeout=PATIENCE)
check(asked.returncode == 0 and asked.stdout == "Tidewell Utility is not running.\n",
      "--quit with no copy running says so and exits 0 (got %d %r)" % (asked.returncode, asked.stdout))
time.sleep(1.0)  # a copy it started would have shown its window by now
check(shown_window() is None and tray_owner() is None, "--quit with no copy running starts none")

# --- WebDriver (the test build's bridge app allows automation) -------------------

port = free_port()
driver = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port], env=ENV,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
started.append(driver)
wait_for(lambda: driver_ready(port), "WebKitWebDriver")
session = webdriver(port, "POST", "/session", {"capabilities": {"alwaysMatch": {
    "webkitgtk:browserOptions": {"binary": os.path.abspath(BRIDGE_APP), "args": []}}}})
session_id = session["value"].get("sessionId")
check(session_id is not None, "WebDriver starts a session on the shell %r" % session)
if session_id:
    url = webdriver(port, "GET", "/session/%s/url" % session_id)["value"]
    check(url == "tidewell://app/index.html", "the driven view shows the page (got %r)" % url)
    echoed = webdriver(port, "POST", "/session/%s/execute/async" % session_id, {"script": (
        "const done = arguments[0];"
        "window.webkit.messageHandlers.tidewell.postMessage("
        "JSON.stringify({command: 'echo', args: {via: 'webdriver'}})).then(done, (e) => done('rejected ' + e));"),
        "args": []})["value"]
    check(echoed == '{"via":"webdriver"}', "a driver reaches the command bridge (got %r)" % echoed)
    webdriver(port, "DELETE", "/session/%s" % session_id)



# --- The service behind the tray ----------------------------------------------

def settings_text(env):
    try:
        with open(settings_file(env)) as settings:
            return settings.read()
    except OSError:
        return ""


def fill_tree(folder, files, size):
    """Distinct incompressible files, so that a baseline scan takes a while."""
    for index in range(files):
        sub = os.path.join(folder, "part-%03d" % (index // 200))
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, "file-%05d.bin" % index), "wb") as out:
            out.write(os.urandom(size))


TRAY_ENV = new_profile(root_folder, "tray")
tray_docs = os.path.join(TRAY_ENV["HOME"], "Documents")
os.makedirs(tray_docs)
with open(os.path.join(tray_docs, "note.txt"), "w") as note:
    note.write("protected\n")
write_onboarded_settings(TRAY_ENV, tray_docs)
served = start("--background", env=TRAY_ENV)
owner = wait_for(tray_owner, "the tray of the onboarded program")
click(owner, "Pause protection")
wait_for(lambda: '"protection_paused": true' in settings_text(TRAY_ENV),
         "Pause protection to write protection_paused true")
check(json.loads(settings_text(TRAY_ENV))["protected_roots"] == [tray_docs],
      "pausing keeps the rest of the settings")
click(owner, "Resume protection")
wait_for(lambda: '"protection_paused": false' in settings_text(TRAY_ENV),
         "Resume protection to write protection_paused false")
check(served.poll() is None, "pause and resume leave the program running")
click(owner, "Open Tidewell")
wait_for(shown_window, "Open Tidewell to show the onboarded program's window")
quit_via_tray(served, owner)

# --- A data folder that cannot be made ------------------------------------------

BLOCKED_ENV = new_profile(root_folder, "blocked")
app_folder = os.path.join(BLOCKED_ENV["XDG_DATA_HOME"], "app.tidewell.utility")
os.makedirs(app_folder)
with open(os.path.join(app_folder, "time-engine"), "w") as blocker:
    blocker.write("a file where the data root belongs\n")
blocked = start(env=BLOCKED_ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
blocked_out, blocked_err = blocked.communicate(timeout=PATIENCE * 2)
check(blocked.returncode == 1, "a blocked data root ends the start with 1 (got %s)" % blocked.returncode)
# Each line of the program's log opens with its UTC time and level.
LOG_LINE = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z (error|warning|notice): (.*)$")
blocked_logged = [LOG_LINE.match(line) for line in blocked_err.splitlines()]
blocked_lines = [found.group(2) for found in blocked_logged
                 if found and found.group(1) == "error"
                 and found.group(2).startswith("Failed to setup app: ")]
# The start-up step adds no context of its own to the system's error, which
# says what it was doing and where.
expected_line = ("Failed to setup app: create folder %s: Not a directory (os error 20)"
                 % os.path.join(app_folder, "time-engine"))
check(blocked_lines == [expected_line],
      "a blocked data root is reported as %r (got %r)" % (expected_line, blocked_err[-2000:]))
check(windows_titled("Tidewell", viewable_only=True) == [], "a failed start leaves no window")

# --- The real page in the real window, through WebKitWebDriver ---------------------

class Driven:
    """The automation build of the program, started by the test, with a driver attached."""

    def __init__(self, env, name):
        self.env = inspector_env(env)
        # The test build writes the page's console here.
        self.console_file = os.path.join(ARTIFACTS, "%s.stdout" % name)
        with open(self.console_file, "w") as console:
            self.process = start(env=self.env, program=DRIVEN_PROGRAM, stdout=console)
        try:
            self.port, self.session = attach_driver(self.env, started)
        except Exception:
            print("the driven program's threads when the driver could not attach:")
            for line in thread_states(self.process.pid):
                print("  " + line)
            raise

    def call(self, method, path, body=None):
        return webdriver(self.port, method, "/session/%s%s" % (self.session, path), body)["value"]

    def script(self, body):
        return self.call("POST", "/execute/sync", {"script": body, "args": []})

    def invoke(self, command, args=None):
        """A command through the page's WebKit bridge, as the page sends it."""
        return self.call("POST", "/execute/async", {"script": (
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.tidewell.postMessage(JSON.stringify("
            "{command: %s, args: %s})).then((r) => done({ok: JSON.parse(r)}), (e) => done({error: e.message}));"
            % (json.dumps(command), json.dumps(args or {}))), "args": []})

    def text(self, selector):
        """The element's text, or None when it is absent (or the driver failed)."""
        value = self.script("const e = document.querySelector(%s); return e ? e.textContent : null;"
                            % json.dumps(selector))
        return value if isinstance(value, str) else None

    def console(self):
        with open(self.console_file, errors="replace") as console:
            return console.read()

    def page_errors(self):
        """The console's error lines that the page wrote, other than the probe."""
        return [line for line in self.console().splitlines()
                if line.startswith("CONSOLE") and "ERROR" in line and CONSOLE_PROBE not in line]



CONSOLE_PROBE = "tidewell console probe"
NEW_ENV = new_profile(root_folder, "driven-new")
new_user = Driven(NEW_ENV, "driven-new")
check(new_user.call("GET", "/url") == "tidewell://app/index.html",
      "the driven window shows the embedded page")
wait_for(lambda: new_user.text(".onboarding") is not None, "the page to boot into onboarding")
check(new_user.invoke("get_settings").get("ok", {}).get("onboarding_complete") is False,
      "the bridge reads the new user's settings from the service")
check(new_user.invoke("no_such_command") == {"error": "unknown command: no_such_command"},
      "an unknown command rejects with its text")
check(new_user.invoke("version_history", {}) ==
      {"error": "invalid arguments for command `version_history`: missing argument `path`"},
      "an argument error rejects with its text")
check(new_user.invoke("suggested_roots") == {"ok": []},
      "no suggested folders in an empty home folder")
wait_for(page_painted, "the onboarding page to be painted")
screenshot("real-page-onboarding.png")
new_user.script("console.error(%s); return null;" % json.dumps(CONSOLE_PROBE))
wait_for(lambda: CONSOLE_PROBE in new_user.console(), "the page's console on the program's standard output")
wait_for(lambda: "error: page: " + CONSOLE_PROBE in log_text(NEW_ENV), "the page's console error in the log file")
click(wait_for(tray_owner, "the driven program's tray"), "Quit")
check(new_user.process.wait(timeout=PATIENCE) == 0, "the driven program quits with 0")
check(new_user.page_errors() == [], "onboarding logs no error in the page (got %r)" % new_user.page_errors())

SCAN_ENV = new_profile(root_folder, "driven-scan")
big_tree = os.path.join(SCAN_ENV["HOME"], "Documents")
fill_tree(big_tree, 4000, 64 * 1024)
os.makedirs(os.path.join(SCAN_ENV["HOME"], "Desktop"))
write_onboarded_settings(SCAN_ENV, big_tree)
scanner = Driven(SCAN_ENV, "driven-scan")
wait_for(lambda: scanner.text(".header-title h1") == "Overview", "the page to boot into the Overview")
status = scanner.invoke("tidewell_status").get("ok", {})
check(status.get("engine_running") is True, "the service's engine runs (got %r)" % status)
expected_pill = "Protected" if status.get("engine_running") else "Paused"
wait_for(lambda: scanner.text("#engine-pill .pill-text") == expected_pill,
         "the header pill to read %r as the bridge's status says" % expected_pill)
check(scanner.invoke("suggested_roots") == {"ok": [os.path.join(SCAN_ENV["HOME"], "Desktop"),
                                                    big_tree]},
      "suggested folders come from the home folder")
scan = scanner.invoke("start_initial_scan")
check("error" not in scan, "a baseline scan starts through the bridge (got %r)" % scan)
wait_for(lambda: scanner.invoke("get_scan_status").get("ok", {}).get("processed_files", 0) > 0,
         "the scan to capture its first files")
wait_for(page_painted, "the Overview to be painted")
screenshot("real-page-overview.png")
before_quit = scanner.invoke("get_scan_status").get("ok", {})
check(before_quit.get("running") is True and before_quit.get("processed_files", 0) < 4000,
      "the scan still runs when Quit is clicked (got %r)" % before_quit)
click(wait_for(tray_owner, "the scanning program's tray"), "Quit")
code = scanner.process.wait(timeout=PATIENCE)
check(code == 0, "Quit during a baseline scan ends the program with 0 (got %s)" % code)
check(scanner.page_errors() == [], "the Overview logs no error in the page (got %r)" % scanner.page_errors())

# --- The tray and the page answer while a long restore runs -------------------------

RESTORE_ENV = new_profile(root_folder, "driven-restore")
restore_docs = os.path.join(RESTORE_ENV["HOME"], "Documents")
os.makedirs(restore_docs)
large_file = os.path.join(restore_docs, "large.bin")
restored_file = os.path.join(restore_docs, "large (restored).bin")
large_digest = hashlib.sha256()
with open(large_file, "wb") as out:
    for _ in range(RESTORE_MIB):
        block = os.urandom(1 << 20)
        large_digest.update(block)
        out.write(block)
write_onboarded_settings(RESTORE_ENV, restore_docs)
restorer = Driven(RESTORE_ENV, "driven-restore")
history = wait_for(lambda: restorer.invoke("version_history", {"path": large_file}).get("ok"),
                   "the large file's first version")
restore_owner = wait_for(tray_owner, "the restoring program's tray")
restorer.script(
    "window.__restored = null;"
    "window.webkit.messageHandlers.tidewell.postMessage(JSON.stringify({command: 'restore_version',"
    " args: {versionId: %s, destination: %s, preserveCurrent: false}}))"
    ".then((r) => { window.__restored = {ok: r}; }, (e) => { window.__restored = {error: e.message}; });"
    "return true;" % (json.dumps(history[0]["version_id"]), json.dumps(restored_file)))
asked = time.monotonic()
layout = gdbus("--object-path", MENU_PATH, "--method", "com.canonical.dbusmenu.GetLayout",
               "0", "--", "-1", "@as []", dest=restore_owner)
layout_took = time.monotonic() - asked
handed = subprocess.run([PROGRAM, "--background"], env=RESTORE_ENV, capture_output=True,
                        timeout=PATIENCE)
# Read through the same main loop, after the menu and the second start.
still_restoring = restorer.script("return window.__restored === null;")
check(handed.returncode == 0, "a second start during a restore hands over (got %d %s)"
      % (handed.returncode, handed.stderr.decode(errors="replace").strip()))
check(layout.returncode == 0 and "Pause protection" in layout.stdout,
      "the tray menu answers over D-Bus during a restore " + layout.stderr.strip())
check(still_restoring is True,
      "the menu (in %.2f s) and a second start answered before the restore of %d MiB ended"
      % (layout_took, RESTORE_MIB))
status = restorer.invoke("tidewell_status")
check(status.get("ok", {}).get("engine_running") is True,
      "a status request answers during the restore (got %r)" % status)
restored = wait_for(lambda: restorer.script("return window.__restored;"), "the restore to answer")
check(restored == {"ok": "null"}, "the restore answers null (got %r)" % restored)
with open(restored_file, "rb") as written:
    check(hashlib.file_digest(written, "sha256").digest() == large_digest.digest(),
          "the restored file holds the captured bytes")
click(restore_owner, "Quit")
check(restorer.process.wait(timeout=PATIENCE) == 0, "the restoring program quits with 0")

print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
