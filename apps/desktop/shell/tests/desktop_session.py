"""What the GUI test and the desktop benchmark both do to the running program:
fresh HOME and XDG folders, waiting, the tray menu over the session bus
(com.canonical.dbusmenu) and WebKitWebDriver's HTTP protocol."""

import json
import os
import re
import socket
import subprocess
import time
import urllib.error
import urllib.request

ITEM_PATH = "/org/ayatana/NotificationItem/app_tidewell_utility"
MENU_PATH = ITEM_PATH + "/Menu"
# Seconds. The sanitizer builds start slowly, and on two cores a program that
# records a large tree at start has taken over a minute to accept a driver.
PATIENCE = 120.0


def new_profile(root, name):
    """An environment of its own: fresh HOME and XDG folders under root/name."""
    env = dict(os.environ)
    for variable, sub in [("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                          ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "run")]:
        path = os.path.join(root, name, sub)
        os.makedirs(path, mode=0o700)
        env[variable] = path
    # The sanitizers' reports of the web engine's own libraries are not ours.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return env


def settings_file(env):
    return os.path.join(env["XDG_DATA_HOME"], "app.tidewell.utility", "settings.json")


def write_onboarded_settings(env, folder):
    """What onboarding leaves behind: one protected folder, protection running."""
    os.makedirs(os.path.dirname(settings_file(env)), exist_ok=True)
    with open(settings_file(env), "w") as out:
        json.dump({"schema_version": 2, "onboarding_complete": True, "protected_roots": [folder],
                   "exclusions": [], "storage_policy": "Automatic", "launch_at_login": False,
                   "protection_paused": False}, out, indent=2)


def log_file(env):
    """The program's log file under env's state folder (its default: HOME/.local/state)."""
    state = env.get("XDG_STATE_HOME") or os.path.join(env["HOME"], ".local", "state")
    return os.path.join(state, "app.tidewell.utility", "tidewell.log")


def log_text(env):
    try:
        with open(log_file(env), errors="replace") as log:
            return log.read()
    except OSError:
        return ""


def tray_owners():
    """Every bus name that serves a tray menu of the program."""
    names = gdbus("--object-path", "/org/freedesktop/DBus", "--method",
                  "org.freedesktop.DBus.ListNames", dest="org.freedesktop.DBus").stdout
    return [name for name in re.findall(r"'(:[0-9.]+)'", names)
            if gdbus("--object-path", MENU_PATH, "--method", "com.canonical.dbusmenu.GetLayout",
                     "0", "--", "-1", "@as []", dest=name).returncode == 0]


def thread_states(pid):
    """Each thread of a process as "name state wait-channel", for a report of
    where a program that stopped answering was."""
    lines = []
    try:
        for tid in sorted(os.listdir("/proc/%d/task" % pid), key=int):
            base = "/proc/%d/task/%s/" % (pid, tid)
            try:
                with open(base + "comm") as comm, open(base + "stat") as stat, open(base + "wchan") as wchan:
                    state = stat.read().rsplit(")", 1)[1].split()[0]
                    lines.append("%s %s %s %s" % (tid, comm.read().strip(), state, wchan.read().strip()))
            except OSError:
                pass
    except OSError as error:
        lines.append("no threads to show: %s" % error)
    return lines


def wait_for(condition, what, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def gdbus(*args, dest):
    return subprocess.run(["gdbus", "call", "--session", "--timeout", "5", "--dest", dest, *args],
                          capture_output=True, text=True)


def tray_owner():
    """The bus name that serves the program's tray menu, or None."""
    owners = tray_owners()
    return owners[0] if owners else None


def menu_items(owner):
    """(id, label) of each item; "-" for a separator."""
    layout = gdbus("--object-path", MENU_PATH, "--method", "com.canonical.dbusmenu.GetLayout",
                   "0", "--", "-1", "@as []", dest=owner).stdout
    items = []
    for item_id, props in re.findall(r"<\((\d+), \{([^}]*)\}, (?:@av )?\[\]\)>", layout):
        label = re.search(r"'label': <'([^']*)'>", props)
        kind = re.search(r"'type': <'([^']*)'>", props)
        items.append((int(item_id), label.group(1) if label else "-" if kind else "?"))
    return items


def click_item(owner, label):
    """Clicks the item; answers gdbus's completed process."""
    item_id = next(i for i, text in menu_items(owner) if text == label)
    return gdbus("--object-path", MENU_PATH, "--method", "com.canonical.dbusmenu.Event",
                 str(item_id), "clicked", "<0>", "0", dest=owner)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def webdriver(port, method, path, body=None):
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), method=method,
                                     data=None if body is None else json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=PATIENCE) as answer:
            return json.loads(answer.read())
    except urllib.error.HTTPError as error:
        return json.loads(error.read())


def driver_ready(port):
    """True once WebKitWebDriver listens and says it is ready."""
    try:
        return webdriver(port, "GET", "/status")["value"].get("ready")
    except (urllib.error.URLError, ConnectionError):
        return False


def attach_driver(program_env, started):
    """Starts WebKitWebDriver on a program started with program_env (which sets
    WEBKIT_INSPECTOR_SERVER) and opens a session on it: (driver port, session id)."""
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port,
                               "--target=" + program_env["WEBKIT_INSPECTOR_SERVER"]],
                              env=program_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started.append(driver)
    wait_for(lambda: driver_ready(port), "WebKitWebDriver")
    session = wait_for(lambda: webdriver(port, "POST", "/session", {"capabilities": {"alwaysMatch": {}}})
                       ["value"].get("sessionId"), "a WebDriver session")
    return port, session


def inspector_env(env):
    """env with a remote inspector port, which lets a driver attach."""
    return dict(env, WEBKIT_INSPECTOR_SERVER="127.0.0.1:%d" % free_port())


# --- The main window over X (python3-xlib) ---------------------------------------

def visible_windows(title="Tidewell"):
    """The ids of the viewable windows with exactly this title."""
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                          capture_output=True, text=True).stdout.split()


def close_windows(title="Tidewell"):
    """Sends what a window manager sends for the title bar's close button to
    each viewable window with this title."""
    from Xlib import X, display, protocol
    x = display.Display()
    protocols = x.intern_atom("WM_PROTOCOLS")
    delete = x.intern_atom("WM_DELETE_WINDOW")
    for window_id in visible_windows(title):
        window = x.create_resource_object("window", int(window_id))
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
    x.flush()
    x.close()


def window_colours(window_id, step=97):
    """How often each (blue, green, red) colour occurs among every step-th
    pixel of the window, or None when it cannot be read (not viewable)."""
    from collections import Counter
    from Xlib import X, display
    x = display.Display()
    try:
        window = x.create_resource_object("window", int(window_id))
        geometry = window.get_geometry()
        image = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
        return Counter(bytes(image.data[i:i + 3]) for i in range(0, len(image.data), 4 * step))
    except Exception:  # the window changed meanwhile
        return None
    finally:
        x.close()


def children_named(pid, name):
    """The ids of pid's child processes whose command name is name."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                command, rest = stat.read().split(" (", 1)[1].rsplit(")", 1)
            if int(rest.split()[1]) == pid and command == name:
                found.append(int(entry))
        except (OSError, IndexError, ValueError):
            continue
    return found
