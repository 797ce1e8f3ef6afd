"""How long the desktop program's main loop can leave its tray menu waiting.

Usage (inside a virtual X server and a private session bus, see stalls.sh):
  stalls.py --after DRIVEN_PROGRAM [--before DRIVEN_PROGRAM] [--runs N]

For each program (the automation build, which a WebKitWebDriver session drives)
and each run, on fresh HOME and XDG folders, one of these is started through
the page's own command bridge while the tray menu's GetLayout
(com.canonical.dbusmenu, the call a tray host makes to open the menu) is
called again and again over the session bus:
- restore: `restore_version` of a 1 GiB file's only version, to a new file;
- save during scan: `save_settings` that changes nothing, while a baseline scan
  of 3,000 files of 64 KiB runs;
- save, many folders: `save_settings` that changes nothing, with 20,000 folders
  protected.
A figure is the longest single GetLayout round trip (ms) from the command's
start to its answer, and the command's own time (ms). Prints one JSON object
with each run's figures and the medians, the two programs side by side."""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "apps",
                                "desktop", "shell", "tests"))
from desktop_session import (MENU_PATH, attach_driver, inspector_env, new_profile,  # noqa: E402
                             tray_owner, wait_for, webdriver)

GiB = 1 << 30


def write_settings(env, folder):
    path = os.path.join(env["XDG_DATA_HOME"], "app.tidewell.utility", "settings.json")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        json.dump({"schema_version": 2, "onboarding_complete": True, "protected_roots": [folder],
                   "exclusions": [], "storage_policy": "UnboundedWithSafetyReserve", "launch_at_login": False,
                   "protection_paused": False}, out)


class Program:
    def __init__(self, binary, env, started):
        self.env = inspector_env(env)
        self.process = subprocess.Popen([binary], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        started.append(self.process)
        self.port, self.session = attach_driver(self.env, started)
        self.owner = wait_for(tray_owner, "the tray menu")
        # A connection of its own: the probe thread is its only user.
        self.bus = Gio.DBusConnection.new_for_address_sync(
            Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None),
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def script(self, body):
        return webdriver(self.port, "POST", "/session/%s/execute/sync" % self.session,
                         {"script": body, "args": []})["value"]

    def invoke(self, command, args=None):
        return webdriver(self.port, "POST", "/session/%s/execute/async" % self.session, {"script": (
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.tidewell.postMessage(JSON.stringify("
            "{command: %s, args: %s})).then((r) => done({ok: JSON.parse(r)}), (e) => done({error: e.message}));"
            % (json.dumps(command), json.dumps(args or {}))), "args": []})["value"]

    def layout_ms(self):
        started = time.monotonic()
        self.bus.call_sync(self.owner, MENU_PATH, "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE,
                           600_000, None)
        return (time.monotonic() - started) * 1000.0

    def stalls_during(self, command, args):
        """(longest GetLayout round trip, the command's time), both in ms. The
        menu is asked on a thread of its own, every 10 ms, so that a driver
        call waiting on a busy program does not hide a stall."""
        stop = threading.Event()
        longest = [0.0]

        def probe():
            while not stop.is_set():
                longest[0] = max(longest[0], self.layout_ms())
                stop.wait(0.01)

        self.script(
            "window.__answer = null; window.__started = performance.now();"
            "window.webkit.messageHandlers.tidewell.postMessage(JSON.stringify({command: %s, args: %s}))"
            ".then((r) => { window.__answer = {ok: r, ms: performance.now() - window.__started}; },"
            " (e) => { window.__answer = {error: e.message, ms: performance.now() - window.__started}; });"
            "return true;" % (json.dumps(command), json.dumps(args)))
        prober = threading.Thread(target=probe)
        prober.start()
        try:
            while True:
                try:
                    answer = self.script("return window.__answer;")
                except (TimeoutError, OSError):  # the driver waited on a busy program
                    answer = None
                if answer:
                    break
                time.sleep(0.05)
        finally:
            stop.set()
            # The call in flight is the one a blocked loop held longest.
            prober.join()
        if "error" in answer:
            raise RuntimeError("%s failed: %s" % (command, answer["error"]))
        return longest[0], answer["ms"]


def fill_large_file(docs):
    large = os.path.join(docs, "large.bin")
    with open(large, "wb") as out:
        for _ in range(GiB >> 20):
            out.write(os.urandom(1 << 20))


def fill_small_files(docs):
    for index in range(3000):
        sub = os.path.join(docs, "part-%02d" % (index // 200))
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, "file-%04d.bin" % index), "wb") as out:
            out.write(os.urandom(64 * 1024))


def fill_folders(docs):
    for outer in range(200):
        for inner in range(100):
            os.makedirs(os.path.join(docs, "d%03d" % outer, "e%03d" % inner))


def answer_of(program, command, args=None):
    """The command's answer, or {} when the program did not answer within the
    driver's patience (an older build answers nothing while it captures)."""
    try:
        return program.invoke(command, args).get("ok") or {}
    except (TimeoutError, OSError):
        return {}


def restore_ready(program, docs):
    """The restore's arguments once the large file has its version."""
    large = os.path.join(docs, "large.bin")
    history = wait_for(lambda: answer_of(program, "version_history", {"path": large}),
                       "the large file's version", timeout=1200)
    return {"versionId": history[0]["version_id"], "destination": large + ".restored",
            "preserveCurrent": False}


def scan_ready(program, docs):
    program.invoke("start_initial_scan")
    wait_for(lambda: answer_of(program, "get_scan_status").get("processed_files", 0) > 0,
             "the scan's first files", timeout=1200)
    return {"input": {"launch_at_login": False}}


def engine_ready(program, docs):
    wait_for(lambda: answer_of(program, "tidewell_status").get("engine_running"),
             "the engine over the folders", timeout=1200)
    return {"input": {"launch_at_login": False}}


# name, what the protected folder holds, what to wait for (answering the
# command's arguments), the command
SCENARIOS = [("restore 1 GiB", fill_large_file, restore_ready, "restore_version"),
             ("save during scan", fill_small_files, scan_ready, "save_settings"),
             ("save, 20,000 folders", fill_folders, engine_ready, "save_settings")]


def run_scenario(binary, root, started, fill, ready, command):
    env = new_profile(root, "profile")
    docs = os.path.join(env["HOME"], "Documents")
    os.makedirs(docs)
    fill(docs)
    write_settings(env, docs)
    program = Program(binary, env, started)
    # The program is killed afterwards: a Quit would wait on a busy older build.
    return program.stalls_during(command, ready(program, docs))


def measure(binary, runs):
    results = {}
    for name, fill, ready, command in SCENARIOS:
        stalls, times = [], []
        for _ in range(runs):
            root = tempfile.mkdtemp(prefix="tidewell-stalls-")
            started = []
            try:
                stall, took = run_scenario(binary, root, started, fill, ready, command)
                stalls.append(round(stall, 1))
                times.append(round(took, 1))
            finally:
                for process in started:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                shutil.rmtree(root, ignore_errors=True)
        results[name] = {"longest_stall_ms": stalls, "median_stall_ms": statistics.median(stalls),
                         "command_ms": times, "median_command_ms": statistics.median(times)}
        print(name, results[name], file=sys.stderr, flush=True)
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--after", required=True)
    parser.add_argument("--before")
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    report = {"runs": options.runs}
    if options.before:
        report["before"] = measure(options.before, options.runs)
    report["after"] = measure(options.after, options.runs)
    print(json.dumps(report, indent=2))


main()
