"""How long the desktop program's main loop stops turning while it works.

Usage (inside a virtual X server and a private session bus, see stalls.sh):
  stalls.py --after DRIVEN_PROGRAM [--before DRIVEN_PROGRAM] [--runs N]

For each program (the automation build, which a WebKitWebDriver session drives)
and each run, on fresh HOME and XDG folders, one of these is done while the
tray menu's GetLayout (com.canonical.dbusmenu, the call a tray host makes to
open the menu) is called again and again over the session bus:
- capture 2 GiB: a 2 GiB file appears in the protected folder (a hard link
  made at once), until its version is in the history;
- restore 1 GiB: `restore_version` of a 1 GiB file's only version, to a new
  file, through the page's own command bridge;
- save during scan: `save_settings` that changes nothing, while a baseline scan
  of 3,000 files of 64 KiB runs;
- save, 20,000 folders: `save_settings` that changes nothing, with 20,000
  folders protected.
Figures (ms), each from the start to the end of what is done:
- loop_stall: the longest gap between two turns of the program's own 10 ms
  probe timeout (TIDEWELL_STALL_REPORT; gaps under 20 ms are not reported, and
  0 means none was);
- menu_longest and menu_median: GetLayout round trips;
- took: the command's own time, or the capture's until its version was seen.
Prints one JSON object with each run's figures and the medians, the two
programs side by side. A build without the probe reports no loop_stall."""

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
    def __init__(self, binary, env, started, stall_report):
        self.env = dict(inspector_env(env), TIDEWELL_STALL_REPORT=stall_report)
        self.stall_report = stall_report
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

    def loop_stall_ms(self, began, ended):
        """The longest probe gap that overlaps [began, ended] (monotonic seconds),
        0 when none of 20 ms or more did; None when the build has no probe."""
        if not os.path.exists(self.stall_report):
            return None
        longest = 0.0
        with open(self.stall_report) as report:
            for line in report:
                end_us, gap_us = (int(field) for field in line.split())
                if end_us / 1e6 >= began and (end_us - gap_us) / 1e6 <= ended:
                    longest = max(longest, gap_us / 1000.0)
        return longest

    def stalls_while(self, begin, done):
        """Figures of the span from begin() until done() answers true. The menu
        is asked on a thread of its own, every 10 ms, so that a driver call
        waiting on a busy program does not hide a stall."""
        stop = threading.Event()
        rounds = []

        def probe():
            while not stop.is_set():
                rounds.append(self.layout_ms())
                stop.wait(0.01)

        # The menu is asked before the work begins: starting it through the
        # driver can itself wait for the main loop, and a probe started after
        # that call missed the very stall it was meant to see.
        prober = threading.Thread(target=probe)
        prober.start()
        began = time.monotonic()
        try:
            begin()
            while True:
                try:
                    finished = done()
                except (TimeoutError, OSError):  # the driver waited on a busy program
                    finished = None
                if finished:
                    break
                time.sleep(0.05)
        finally:
            ended = time.monotonic()
            stop.set()
            # The call in flight is the one a blocked loop held longest.
            prober.join()
        return {"loop_stall": self.loop_stall_ms(began, ended), "menu_longest": max(rounds),
                "menu_median": statistics.median(rounds), "took": finished, "span": ended - began}

    def command_stalls(self, command, args):
        def begin():
            self.script(
                "window.__answer = null; window.__started = performance.now();"
                "window.webkit.messageHandlers.tidewell.postMessage(JSON.stringify({command: %s, args: %s}))"
                ".then((r) => { window.__answer = {ok: r, ms: performance.now() - window.__started}; },"
                " (e) => { window.__answer = {error: e.message, ms: performance.now() - window.__started}; });"
                "return true;" % (json.dumps(command), json.dumps(args)))

        answer = {}

        def done():
            seen = self.script("return window.__answer;")
            if not seen:
                return None
            answer.update(seen)
            return seen["ms"]

        figures = self.stalls_while(begin, done)
        if "error" in answer:
            raise RuntimeError("%s failed: %s" % (command, answer["error"]))
        return figures


def write_random(path, size):
    with open(path, "wb") as out:
        for _ in range(size >> 20):
            out.write(os.urandom(1 << 20))


def fill_large_file(docs):
    write_random(os.path.join(docs, "large.bin"), GiB)


def capture_source(docs):
    """Where the file to capture waits, outside the protected folder."""
    return os.path.join(os.path.dirname(docs), "large-source.bin")


def fill_capture_source(docs):
    write_random(capture_source(docs), 2 * GiB)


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


def capture_stalls(program, docs):
    engine_ready(program, docs)
    large = os.path.join(docs, "large.bin")
    started = []

    def begin():
        started.append(time.monotonic())
        os.link(capture_source(docs), large)

    def done():
        if not answer_of(program, "version_history", {"path": large}):
            return None
        return (time.monotonic() - started[0]) * 1000.0

    return program.stalls_while(begin, done)


def command_scenario(ready, command):
    return lambda program, docs: program.command_stalls(command, ready(program, docs))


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


# name, what the protected folder holds, what is measured (answering the figures)
SCENARIOS = [("capture 2 GiB", fill_capture_source, capture_stalls),
             ("restore 1 GiB", fill_large_file, command_scenario(restore_ready, "restore_version")),
             ("save during scan", fill_small_files, command_scenario(scan_ready, "save_settings")),
             ("save, 20,000 folders", fill_folders,
              command_scenario(engine_ready, "save_settings"))]

FIGURES = ["loop_stall", "menu_longest", "menu_median", "took"]


def run_scenario(binary, root, started, fill, measured):
    env = new_profile(root, "profile")
    docs = os.path.join(env["HOME"], "Documents")
    os.makedirs(docs)
    fill(docs)
    write_settings(env, docs)
    program = Program(binary, env, started, os.path.join(root, "stalls.txt"))
    # The program is killed afterwards: a Quit would wait on a busy older build.
    return measured(program, docs)


def measure(binary, runs, only):
    results = {}
    for name, fill, measured in SCENARIOS:
        if only and name not in only:
            continue
        figures = {figure: [] for figure in FIGURES}
        for _ in range(runs):
            root = tempfile.mkdtemp(prefix="tidewell-stalls-")
            started = []
            try:
                run = run_scenario(binary, root, started, fill, measured)
                for figure in FIGURES:
                    if run[figure] is not None:
                        figures[figure].append(round(run[figure], 1))
            finally:
                for process in started:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                shutil.rmtree(root, ignore_errors=True)
        results[name] = {"%s_ms" % figure: values for figure, values in figures.items() if values}
        for figure, values in figures.items():
            if values:
                results[name]["median_%s_ms" % figure] = statistics.median(values)
        print(name, results[name], file=sys.stderr, flush=True)
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--after", required=True)
    parser.add_argument("--before")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only", action="append", help="a scenario's name; repeatable")
    options = parser.parse_args()
    report = {"runs": options.runs}
    if options.before:
        report["before"] = measure(options.before, options.runs, options.only)
    report["after"] = measure(options.after, options.runs, options.only)
    print(json.dumps(report, indent=2))


main()
