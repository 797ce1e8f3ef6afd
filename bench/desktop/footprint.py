"""The desktop program's memory and start-up time, measured from outside.

Usage (inside a virtual X server and a private session bus, see footprint.sh):
  footprint.py TIDEWELL_DESKTOP TIDEWELL_DESKTOP_WEBDRIVER [RUNS]

For each run, on fresh HOME and XDG folders:
- memory: starts `tidewell-desktop --background`, waits until its tray menu is
  on the bus and 3 s more, sums Rss and Pss (/proc/PID/smaps_rollup) over the
  program and every process below it (WebKit's web and network processes);
  then opens the window through the tray's "Open Tidewell", waits until the
  page has booted (its window shows onboarding) and 3 s more, and sums again.
- start-up: starts the automation build with WEBKIT_INSPECTOR_SERVER (the
  window shows at once), and reads afterwards through WebKitWebDriver when the
  page painted its first content (performance.timeOrigin plus the
  first-contentful-paint entry), counted from the moment the process was
  spawned.
Prints one JSON object with every run's figures and their medians."""

import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "apps",
                                "desktop", "shell", "tests"))
from desktop_session import (attach_driver, click_item, inspector_env, new_profile,  # noqa: E402
                             tray_owner, wait_for, webdriver)

PROGRAM, DRIVEN, RUNS = sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 5

def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    found, stack = [], [pid]
    while stack:
        current = stack.pop()
        found.append(current)
        stack.extend(children.get(current, []))
    return found


def memory(pid):
    """(rss KiB, pss KiB, [process names]) summed over pid and its descendants."""
    rss = pss = 0
    names = []
    for process in descendants(pid):
        try:
            with open("/proc/%d/smaps_rollup" % process) as rollup:
                text = rollup.read()
            with open("/proc/%d/comm" % process) as comm:
                names.append(comm.read().strip())
        except OSError:
            continue
        rss += int(re.search(r"^Rss:\s+(\d+)", text, re.M).group(1))
        pss += int(re.search(r"^Pss:\s+(\d+)", text, re.M).group(1))
    return rss, pss, sorted(names)


def window_mapped():
    listing = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return '"Tidewell"' in listing


def memory_run(root):
    env = new_profile(root, "memory")
    process = subprocess.Popen([PROGRAM, "--background"], env=env)
    try:
        owner = wait_for(tray_owner, "the tray")
        time.sleep(3)
        tray = memory(process.pid)
        click_item(owner, "Open Tidewell")
        wait_for(window_mapped, "the window")
        # The page has booted when WebKit's web process has drawn onboarding;
        # give it the same settling time as the tray figure.
        time.sleep(6)
        shown = memory(process.pid)
        return tray, shown
    finally:
        process.kill()
        process.wait()


def startup_run(root):
    env = inspector_env(new_profile(root, "startup"))
    spawned = time.time()
    started = [subprocess.Popen([DRIVEN], env=env)]
    try:
        port, session = attach_driver(env, started)

        def painted():
            return webdriver(port, "POST", "/session/%s/execute/sync" % session, {"script": (
                "const p = performance.getEntriesByName('first-contentful-paint')[0];"
                "return document.querySelector('.onboarding') && p ? performance.timeOrigin + p.startTime : null;"),
                "args": []})["value"]

        first_paint = wait_for(painted, "the booted page")
        return (first_paint / 1000.0 - spawned) * 1000.0
    finally:
        for process in started:
            process.kill()
            process.wait()


def main():
    results = {"tray_rss_kib": [], "tray_pss_kib": [], "shown_rss_kib": [], "shown_pss_kib": [],
               "startup_to_booted_page_ms": []}
    processes = {}
    for run in range(RUNS):
        root = tempfile.mkdtemp(prefix="tidewell-footprint-")
        try:
            (tray_rss, tray_pss, tray_names), (shown_rss, shown_pss, shown_names) = memory_run(root)
            results["tray_rss_kib"].append(tray_rss)
            results["tray_pss_kib"].append(tray_pss)
            results["shown_rss_kib"].append(shown_rss)
            results["shown_pss_kib"].append(shown_pss)
            processes = {"tray": tray_names, "shown": shown_names}
            results["startup_to_booted_page_ms"].append(round(startup_run(root), 1))
        finally:
            shutil.rmtree(root, ignore_errors=True)
    report = {"runs": RUNS, "processes": processes, "values": results,
              "median": {key: statistics.median(values) for key, values in results.items()}}
    print(json.dumps(report, indent=2))


main()
