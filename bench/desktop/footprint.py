"""The desktop program's memory and start-up time, measured from outside.

Usage (inside a virtual X server and a private session bus, see footprint.sh):
  footprint.py TIDEWELL_DESKTOP TIDEWELL_DESKTOP_WEBDRIVER [RUNS]

For each run, on fresh HOME and XDG folders:
- memory: starts the program with `--background`, waits until its tray menu
  is on the bus and 3 s more, sums Rss and Pss (/proc/PID/smaps_rollup) over
  the program and every process below it (WebKit's web and network
  processes); then opens the window through the tray's "Open Tidewell", waits
  until the page has booted (its window shows onboarding) and 6 s more, and
  sums again, also per process (meanwhile it samples the window's first
  frames: the share whose main colour is light should be 0); then closes the window (which hides it), waits
  until the hidden window's web view has been let go and 6 s more, and sums a
  third time. This run uses the automation build without a driver, which
  behaves as the program does but lets the wait before the view is let go be
  shortened (TIDEWELL_RELEASE_HIDDEN_VIEW_AFTER_SECONDS) to RELEASE_AFTER_S.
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
from desktop_session import (attach_driver, click_item, close_windows,  # noqa: E402
                             inspector_env, new_profile, tray_owner, visible_windows,
                             wait_for, webdriver, window_colours)

PROGRAM, DRIVEN, RUNS = sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 5
RELEASE_AFTER_S = 10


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
    """(rss KiB, pss KiB, {process name: (rss KiB, pss KiB)}) summed over pid
    and its descendants."""
    rss = pss = 0
    each = {}
    for process in descendants(pid):
        try:
            with open("/proc/%d/smaps_rollup" % process) as rollup:
                text = rollup.read()
            with open("/proc/%d/comm" % process) as comm:
                name = comm.read().strip()
        except OSError:
            continue
        process_rss = int(re.search(r"^Rss:\s+(\d+)", text, re.M).group(1))
        process_pss = int(re.search(r"^Pss:\s+(\d+)", text, re.M).group(1))
        rss += process_rss
        pss += process_pss
        old = each.get(name, (0, 0))
        each[name] = (old[0] + process_rss, old[1] + process_pss)
    return rss, pss, each


def window_mapped():
    return bool(visible_windows())


def first_frames(seconds=4.0):
    """The share of the window's frames, sampled while it shows for the first
    time, whose most common colour is light (the theme's grey or white): what
    a user sees before the page paints, which should be the page's own dark
    background instead."""
    light = frames = 0
    end = time.time() + seconds
    while time.time() < end:
        found = visible_windows()
        colours = window_colours(found[0]) if found else None
        if not colours:
            continue
        blue, green, red = colours.most_common(1)[0][0]
        frames += 1
        light += (red + green + blue) / 3 > 160
    return light / frames if frames else None


def memory_run(root):
    env = new_profile(root, "memory")
    env["TIDEWELL_RELEASE_HIDDEN_VIEW_AFTER_SECONDS"] = str(RELEASE_AFTER_S)
    process = subprocess.Popen([DRIVEN, "--background"], env=env)
    try:
        owner = wait_for(tray_owner, "the tray")
        time.sleep(3)
        tray = memory(process.pid)
        click_item(owner, "Open Tidewell")
        wait_for(window_mapped, "the window")
        light = first_frames()
        # The page has booted when WebKit's web process has drawn onboarding;
        # give it the same settling time as the tray figure.
        time.sleep(6)
        shown = memory(process.pid)
        # Sent again while the window shows: one sent while GTK was busy
        # could be lost.
        wait_for(lambda: close_windows() or not window_mapped(), "the window to hide")
        time.sleep(RELEASE_AFTER_S + 6)
        hidden = memory(process.pid)
        return tray, shown, hidden, light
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
    results = {"startup_to_booted_page_ms": []}
    processes = {}
    for run in range(RUNS):
        root = tempfile.mkdtemp(prefix="tidewell-footprint-")
        try:
            *figures, light = memory_run(root)
            results.setdefault("first_show_light_frame_share", []).append(light)
            phases = dict(zip(("tray", "shown", "hidden"), figures))
            for phase, (rss, pss, each) in phases.items():
                results.setdefault(phase + "_rss_kib", []).append(rss)
                results.setdefault(phase + "_pss_kib", []).append(pss)
                processes[phase] = sorted(each)
                # Shown, process by process: which of them holds the memory.
                if phase == "shown":
                    for name, (process_rss, process_pss) in each.items():
                        results.setdefault("shown_%s_rss_kib" % name, []).append(process_rss)
                        results.setdefault("shown_%s_pss_kib" % name, []).append(process_pss)
            results["startup_to_booted_page_ms"].append(round(startup_run(root), 1))
        finally:
            shutil.rmtree(root, ignore_errors=True)
    report = {"runs": RUNS, "processes": processes, "values": results,
              "median": {key: statistics.median(values) for key, values in results.items()}}
    print(json.dumps(report, indent=2))


main()
