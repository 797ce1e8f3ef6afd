"""The hidden window's web view is let go, and made again when the window is
shown, with the page where the user left it: the real program (its automation
build, which may shorten the wait through
TIDEWELL_RELEASE_HIDDEN_VIEW_AFTER_SECONDS, and behaves as the program
otherwise), on fresh HOME and XDG folders, driven over X, the tray menu and
WebKitWebDriver.

Usage (inside a virtual X server and a private session bus, as its CTest
entry runs it): view_release_test.py TIDEWELL_DESKTOP_WEBDRIVER [ARTIFACT_FOLDER]
(the page shown again is saved there as page-shown-again.png)"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from desktop_session import (attach_driver, children_named, click_item, close_windows, inspector_env,
                             new_profile, tray_owner, visible_windows, wait_for, webdriver, window_colours,
                             write_onboarded_settings)

PROGRAM = sys.argv[1]
ARTIFACTS = sys.argv[2] if len(sys.argv) > 2 else None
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
started = []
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

# --- The page comes back where it was ------------------------------------------------
# Version history open on a file other than the first, an older version chosen,
# the file list scrolled: after the view has been let go and made again, the
# new page shows the same.

driven_env = inspector_env(new_profile(root, "driven"))
driven_env["TIDEWELL_RELEASE_HIDDEN_VIEW_AFTER_SECONDS"] = str(RELEASE_AFTER_S)
docs = os.path.join(driven_env["HOME"], "Documents")
os.makedirs(docs)
for index in range(80):
    with open(os.path.join(docs, "file-%02d.txt" % index), "w") as out:
        out.write("file %d\n" % index)
chosen = os.path.join(docs, "file-40.txt")
write_onboarded_settings(driven_env, docs)
driven = subprocess.Popen([PROGRAM], env=driven_env)
started.append(driven)


class Page:
    def __init__(self):
        self.port, self.session = attach_driver(driven_env, started)

    def call(self, method, path, body=None):
        return webdriver(self.port, method, "/session/%s%s" % (self.session, path), body)["value"]

    def script(self, body):
        return self.call("POST", "/execute/sync", {"script": body, "args": []})

    def invoke(self, command, args):
        return self.call("POST", "/execute/async", {"script": (
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.tidewell.postMessage(JSON.stringify({command: %s, args: %s}))"
            ".then((r) => done(JSON.parse(r)), (e) => done({error: e.message}));"
            % (json.dumps(command), json.dumps(args))), "args": []})

    def where(self):
        """What the page shows: its view's title, the active file, the chosen
        version and how far the file list is scrolled."""
        return self.script(
            "const q = (s) => document.querySelector(s);"
            "return [q('.header-title h1')?.textContent ?? null,"
            " q('.history-file.active .file-name')?.textContent ?? null,"
            " q('.version.selected')?.dataset.version ?? null,"
            " document.getElementById('history-files')?.scrollTop ?? null];")


try:
    page = Page()
    wait_for(lambda: page.script("return document.querySelector('.header-title h1')?.textContent")
             == "Overview", "the page to boot into the Overview")
    wait_for(lambda: len(page.invoke("version_history", {"path": chosen})) == 1, "the file's first version")
    with open(chosen, "a") as out:
        out.write("changed\n")
    versions = wait_for(lambda: (lambda rows: rows if len(rows) == 2 else None)(
        page.invoke("version_history", {"path": chosen})), "the file's second version")
    older = versions[1]["version_id"]
    page.script("document.querySelector('.nav-item[data-view=\"history\"]').click(); return null;")
    wait_for(lambda: page.script("return document.querySelectorAll('.history-file').length") > 0,
             "Version history's file list")
    # The list draws only the rows in sight: it is scrolled down until file 40's
    # row is drawn, which is clicked, and left scrolled a little at least.
    wait_for(lambda: page.script(
        "const box = document.getElementById('history-files');"
        "const row = [...document.querySelectorAll('.history-file')]"
        ".find((e) => e.textContent.includes('file-40.txt'));"
        "if (!row) { box.scrollTop += 150; return false; }"
        "row.click(); box.scrollTop = Math.max(box.scrollTop, 20); return true;"),
        "file 40's row drawn and clicked")
    wait_for(lambda: page.script("return document.querySelector('.version[data-version=%s]') !== null"
                                 % json.dumps(older)), "the chosen file's timeline")
    page.script("document.querySelector('.version[data-version=%s]').click(); return null;" % json.dumps(older))
    before = wait_for(lambda: (lambda w: w if w[2] == older else None)(page.where()), "the older version chosen")
    check(before[1] == "file-40.txt" and before[3] > 0, "the page shows the chosen file, scrolled (%r)" % before)
    owner = wait_for(tray_owner, "the driven program's tray")

    hide()
    wait_for(lambda: not children_named(driven.pid, WEB_PROCESS), "the driven page's web process to end")
    click_item(owner, "Open Tidewell")
    wait_for(visible_windows, "the window shown after its view was let go")
    handles = wait_for(lambda: (lambda h: h if isinstance(h, list) and h else None)(
        page.call("GET", "/window/handles")), "the new view among the driver's windows")
    page.call("POST", "/window", {"handle": handles[-1]})
    # Its view, file and version come with its first drawing, the scroll
    # position right after.
    seen = []
    try:
        wait_for(lambda: seen.append(page.where()) or seen[-1] == before, "the new page to be where the old one was",
                 timeout=60)
    except AssertionError:
        pass
    if ARTIFACTS:
        os.makedirs(ARTIFACTS, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, "page-shown-again.png")],
                       check=True)
    check(seen and seen[-1] == before, "the new page shows the view, file, version and scroll position of the old "
          "one (before %r, after %r)" % (before, seen[-1] if seen else None))
finally:
    for process in [driven] + started:
        if process.poll() is None:
            process.kill()
            process.wait()
    shutil.rmtree(root, ignore_errors=True)
