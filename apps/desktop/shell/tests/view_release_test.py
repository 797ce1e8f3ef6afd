"""The hidden window's web view is let go, and made again when the window is
shown: the real program (its automation build, which may shorten the wait
through TIDEWELL_RELEASE_HIDDEN_VIEW_AFTER_SECONDS, and behaves as the program
otherwise), on fresh HOME and XDG folders, driven over X and the tray menu.

Usage (inside a virtual X server and a private session bus, as its CTest
entry runs it): view_release_test.py TIDEWELL_DESKTOP_WEBDRIVER"""

import shutil
import subprocess
import sys
import tempfile
import time

from desktop_session import (children_named, click_item, close_windows, new_profile, tray_owner,
                             visible_windows, wait_for, window_colours)

PROGRAM = sys.argv[1]
RELEASE_AFTER_S = 4
WEB_PROCESS = "WebKitWebProces"  # the kernel keeps 15 characters of a name


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    print("ok:", what)


def page_painted():
    """True once the window shows the page: more than its background colour."""
    found = visible_windows()
    colours = window_colours(found[0], step=37) if found else None
    return colours is not None and len(colours) > 8


def hide():
    wait_for(lambda: close_windows() or not visible_windows(), "the window to hide")


root = tempfile.mkdtemp(prefix="tidewell-view-release-")
env = new_profile(root, "program")
env["TIDEWELL_RELEASE_HIDDEN_VIEW_AFTER_SECONDS"] = str(RELEASE_AFTER_S)
program = subprocess.Popen([PROGRAM, "--background"], env=env)
try:
    owner = wait_for(tray_owner, "the tray")
    check(children_named(program.pid, WEB_PROCESS) == [], "waiting in the tray, no web process runs")

    click_item(owner, "Open Tidewell")
    wait_for(page_painted, "the page in the shown window")
    first = wait_for(lambda: children_named(program.pid, WEB_PROCESS), "the web process")

    # Hidden for less than the wait, then shown again: the same view stays.
    hide()
    click_item(owner, "Open Tidewell")
    wait_for(visible_windows, "the window to show again")
    time.sleep(RELEASE_AFTER_S + 3)
    check(children_named(program.pid, WEB_PROCESS) == first,
          "a window shown again within the wait keeps its web process")
    check(page_painted(), "and its page")

    # Hidden for longer: the view and its web process go; the program stays.
    hide()
    wait_for(lambda: not children_named(program.pid, WEB_PROCESS), "the web process to end")
    check(program.poll() is None, "the program runs on in the tray without its view")

    # Shown again: a new view, whose page boots and paints.
    click_item(owner, "Open Tidewell")
    wait_for(page_painted, "the page in the window shown after its view was let go")
    second = wait_for(lambda: children_named(program.pid, WEB_PROCESS), "a new web process")
    check(second != first, "the page runs in a new web process")
finally:
    program.kill()
    program.wait()
    shutil.rmtree(root, ignore_errors=True)
