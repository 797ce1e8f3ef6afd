#!/usr/bin/env python3
"""Checks scripts/deb-src-list.py on the apt configurations apt itself accepts."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "deb-src-list.py")
KEY = "/usr/share/keyrings/debian-archive-keyring.gpg"
DEB822 = f"""Types: deb
URIs: http://mirror.invalid/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: {KEY}

Types: deb
URIs: http://mirror.invalid/debian-security
Suites: bookworm-security
Components: main
Signed-By: {KEY}
"""


def run(files):
    with tempfile.TemporaryDirectory() as etc:
        os.makedirs(os.path.join(etc, "sources.list.d"))
        for name, text in files.items():
            with open(os.path.join(etc, name), "w", encoding="utf-8") as f:
                f.write(text)
        return subprocess.run([sys.executable, SCRIPT, etc], check=True, capture_output=True,
                              text=True).stdout


def stanzas(text):
    return [dict(line.split(": ", 1) for line in block.splitlines())
            for block in text.strip().split("\n\n") if block.strip()]


class DebSrcListTest(unittest.TestCase):
    def test_each_archive_and_suite_is_listed_once_and_the_deb822_entry_wins(self):
        # The one-line list repeats the deb822 archive without Signed-By: copying
        # both would give apt two values of Signed-By for one suite.
        out = stanzas(run({
            "sources.list.d/debian.sources": DEB822,
            "sources.list": "deb http://mirror.invalid/debian/ bookworm main\n"
                            "deb http://mirror.invalid/debian bookworm-updates main\n"
                            "deb [arch=amd64] http://other.invalid/extra bookworm contrib\n",
        }))
        self.assertEqual([s["URIs"] for s in out], [
            "http://mirror.invalid/debian", "http://mirror.invalid/debian-security",
            "http://other.invalid/extra"])
        self.assertTrue(all(s["Types"] == "deb-src" for s in out))
        self.assertEqual(out[0]["Signed-By"], KEY)
        self.assertEqual(out[2]["Architectures"], "amd64")
        self.assertNotIn("Signed-By", out[2])

    def test_the_cases_apt_accepts(self):
        cases = {
            "one-line list alone": ({"sources.list": "# a comment\n"
                                     "deb http://mirror.invalid/debian bookworm main\n"
                                     "deb-src http://mirror.invalid/debian bookworm main\n"},
                                    [("http://mirror.invalid/debian", "bookworm")]),
            "deb822 alone": ({"sources.list.d/debian.sources": DEB822},
                             [("http://mirror.invalid/debian", "bookworm bookworm-updates"),
                              ("http://mirror.invalid/debian-security", "bookworm-security")]),
            "a disabled deb822 entry": ({"sources.list.d/debian.sources": "Enabled: no\n" + DEB822},
                                        [("http://mirror.invalid/debian-security",
                                          "bookworm-security")]),
            "a .list file in the folder": ({"sources.list.d/x.list":
                                            "deb [signed-by=/k.gpg] http://x.invalid/d stable main\n"},
                                           [("http://x.invalid/d", "stable")]),
        }
        for name, (files, expected) in cases.items():
            with self.subTest(name):
                out = stanzas(run(files))
                self.assertEqual([(s["URIs"], s["Suites"]) for s in out], expected)


if __name__ == "__main__":
    unittest.main()
