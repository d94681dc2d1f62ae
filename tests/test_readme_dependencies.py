#!/usr/bin/env python3
"""The README and debian/control name the same Debian packages.

Each list of debian/control is compared with the README's sentence that gives
it, as the set of `package` names in backquotes of that sentence:
  - the build dependencies with <!nocheck> (the test suite's) and the
    sentence "The test suite runs during the build (it then needs ...)";
  - Recommends and Suggests and the sentence "it recommends ..., and
    suggests ...";
  - the other build dependencies and the apt-get install line of "Building
    and installing" with the parenthesis after it, where debhelper-compat is
    debhelper, dh-sequence-python3 is dh-python, pkgconf is pkg-config (the
    name it provides) and python3:any is python3; the README may add what
    build-essential brings (g++, make, dpkg-dev).
Usage: test_readme_dependencies.py SOURCE_DIR"""
import re
import sys
from pathlib import Path

source = Path(sys.argv[1])
readme = source.joinpath("README.md").read_text()
control = source.joinpath("debian", "control").read_text()


def field(name):
    """The packages of one field of debian/control, each as (name, profile)."""
    match = re.search(rf"^{name}:(.*(?:\n[ \t].*)*)", control, re.M)
    if not match:
        return []
    packages = []
    for item in match.group(1).split(","):
        item = item.strip()
        if not item:
            continue
        name_only = re.match(r"[a-z0-9][a-z0-9+.:-]*", item).group(0)
        packages.append((name_only, "<!nocheck>" in item))
    return packages


def sentence(start, end=r"\."):
    """The backquoted package names of the README from START to the first END."""
    match = re.search(start + r"(.*?)" + end, readme, re.S)
    if not match:
        return None
    return set(re.findall(r"`([a-z0-9][a-z0-9+.-]*)`", match.group(1)))


same_as = {"debhelper-compat": "debhelper", "dh-sequence-python3": "dh-python",
           "pkgconf": "pkg-config", "python3:any": "python3"}
build_essential = {"g++", "make", "dpkg-dev"}

build = field("Build-Depends")
cases = [
    ("the test suite's build dependencies",
     {name for name, nocheck in build if nocheck},
     sentence(r"The test suite runs during the build \(it then needs", r"\)")),
    ("Recommends", {name for name, _ in field("Recommends")},
     sentence(r"it recommends", r", and\s+suggests")),
    ("Suggests", {name for name, _ in field("Suggests")},
     sentence(r", and\s+suggests", r"\.")),
]
build_line = re.search(r"```sh\napt-get install ([^\n]*)\n```\n\n\((.*?)\)", readme, re.S)
build_readme = None
if build_line:
    build_readme = set(build_line.group(1).split()) | set(
        re.findall(r"`([a-z0-9][a-z0-9+.-]*)`", build_line.group(2)))
build_control = {same_as.get(name, name) for name, nocheck in build if not nocheck}
if build_readme is not None:
    build_readme -= build_essential - build_control

failed = 0
for what, in_control, in_readme in cases + [
        ("the build dependencies", build_control, build_readme)]:
    if in_readme is None:
        print(f"FAILED: the README has no sentence for {what}")
        failed += 1
    elif in_control != in_readme:
        print(f"FAILED: {what}: only in debian/control: {sorted(in_control - in_readme)}, "
              f"only in the README: {sorted(in_readme - in_control)}")
        failed += 1
    elif not in_control:
        print(f"FAILED: {what}: debian/control lists none")
        failed += 1
    else:
        print(f"ok: {what}: {', '.join(sorted(in_control))}")
sys.exit(1 if failed else 0)
