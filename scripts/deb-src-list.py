#!/usr/bin/env python3
"""Prints the deb-src entries of the machine's binary archives, in deb822 form.

apt accepts one archive listed twice (a one-line sources.list beside a deb822
file), but refuses two entries of one archive and suite whose Signed-By differ,
which a naive copy of both produces. So each archive and suite is listed once:
the deb822 entry is preferred, a one-line entry adds only what no deb822 entry
covers. Disabled deb822 entries are left out.

Usage: deb-src-list.py APT_ETC_FOLDER   (normally /etc/apt)
"""
import glob
import os
import re
import sys


def deb822_stanzas(path):
    """The stanzas of a deb822 file as lists of (field, value) in file order."""
    stanzas, fields = [], []
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if line.startswith("#"):
                continue
            if not line.strip():
                if fields:
                    stanzas.append(fields)
                fields = []
            elif line[0] in " \t" and fields:
                name, value = fields[-1]
                fields[-1] = (name, value + "\n" + line)
            elif ":" in line:
                name, value = line.split(":", 1)
                fields.append((name.strip(), value.strip()))
    if fields:
        stanzas.append(fields)
    return stanzas


def field(fields, name):
    for key, value in fields:
        if key.lower() == name.lower():
            return value
    return None


def archive_key(uri, suite):
    return (uri.rstrip("/"), suite.rstrip("/"))


def one_line_entries(path):
    """(options, uri, suite, components) of each `deb` line of a one-line list."""
    entries = []
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            match = re.match(r"^deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s*(.*)$", line)
            if match:
                options = (match.group(1) or "").strip()
                entries.append((options, match.group(2), match.group(3), match.group(4).split()))
    return entries


def main():
    etc = sys.argv[1] if len(sys.argv) > 1 else "/etc/apt"
    out, covered = [], set()
    for path in sorted(glob.glob(os.path.join(etc, "sources.list.d", "*.sources"))):
        for fields in deb822_stanzas(path):
            if (field(fields, "Enabled") or "yes").lower() == "no":
                continue
            if "deb" not in (field(fields, "Types") or "").split():
                continue
            uris = (field(fields, "URIs") or "").split()
            suites = (field(fields, "Suites") or "").split()
            covered.update(archive_key(u, s) for u in uris for s in suites)
            lines = ["Types: deb-src"]
            lines += [f"{k}: {v}" for k, v in fields if k.lower() not in ("types", "enabled")]
            out.append("\n".join(lines))
    lists = [os.path.join(etc, "sources.list")]
    lists += sorted(glob.glob(os.path.join(etc, "sources.list.d", "*.list")))
    for path in lists:
        if not os.path.isfile(path):
            continue
        for options, uri, suite, components in one_line_entries(path):
            key = archive_key(uri, suite)
            if key in covered:
                continue
            covered.add(key)
            lines = ["Types: deb-src", f"URIs: {uri}", f"Suites: {suite}"]
            if components:
                lines.append("Components: " + " ".join(components))
            for option in options.strip("[]").split():
                if "=" in option:
                    name, value = option.split("=", 1)
                    name = {"signed-by": "Signed-By", "arch": "Architectures",
                            "trusted": "Trusted"}.get(name.lower(), name)
                    lines.append(f"{name}: {value}")
            out.append("\n".join(lines))
    print("\n\n".join(out))


if __name__ == "__main__":
    main()
