#!/usr/bin/python3
"""sonde-inventory --html opened in headless Chromium (Debian's chromium): every
image of the page loads, and the figures the page shows are the inventory's own
(its JSON). Keeps a screenshot of the page, inventory-page.png, in ARTEFACT_DIR.

Usage: test_inventory_page.py SONDE_GRANULE SONDE_SAMPLE ARTEFACT_DIR
Exit status 77 when chromium, python3-netcdf4 or python3-matplotlib is missing.
"""

import html.parser
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
try:
    import matplotlib.image
    import numpy as np
except ImportError:
    CHROMIUM = None
if importlib.util.find_spec("netCDF4") is None:  # the inventory needs it
    CHROMIUM = None
if CHROMIUM is None:
    print("chromium, python3-netcdf4 and python3-matplotlib are needed", file=sys.stderr)
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_inventory as fixtures  # noqa: E402 (the archive and the day runs)

DAY_FIRST, DAY_LAST = 20240102, 20240104


class Page(html.parser.HTMLParser):
    """The parts of the dumped DOM that carry figures: body attributes, images, the
    summary, and the cells of the two tables by row (data-day) and class."""

    def __init__(self):
        super().__init__()
        self.body, self.images, self.tables = {}, [], {}
        self.summary = ""
        self.table = self.day = self.cell = None
        self.in_summary = False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "body":
            self.body = attrs
        elif tag == "img":
            self.images.append(attrs)
        elif tag == "p" and attrs.get("id") == "summary":
            self.in_summary = True
        elif tag == "table":
            self.table = attrs.get("id")
            self.tables[self.table] = {}
        elif tag == "tr" and self.table:
            self.day = attrs.get("data-day")
            if self.day:
                self.tables[self.table][self.day] = {"row_class": attrs.get("class")}
        elif tag == "td" and self.day:
            self.cell = [c for c in attrs.get("class", "").split() if c != "number"]
            self.cell = self.cell[0] if self.cell else None

    def handle_endtag(self, tag):
        if tag == "p":
            self.in_summary = False
        elif tag == "table":
            self.table = None
        elif tag == "td":
            self.cell = None

    def handle_data(self, data):
        if self.in_summary:
            self.summary += data
        if self.cell and self.day:
            self.tables[self.table][self.day][self.cell] = data.strip()


def chromium(*args, profile):
    command = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
               "--no-first-run", "--disable-background-networking", "--disable-component-update",
               "--disable-sync", f"--user-data-dir={profile}", "--virtual-time-budget=10000",
               *args]
    return subprocess.run(command, capture_output=True, text=True, timeout=120)


class InventoryPage(unittest.TestCase):
    def test_the_page_shows_the_inventory_and_every_image_loads(self):
        tmp = tempfile.mkdtemp(prefix="inventory-page-")
        try:
            self.check(tmp)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)

    def check(self, tmp):
        archive, out = os.path.join(tmp, "archive"), os.path.join(tmp, "out")
        os.makedirs(out)
        fixtures.run(fixtures.SAMPLE_EXE, "--archive", archive, "--from", str(DAY_FIRST - 1),
                     "--to", str(DAY_LAST + 1), "--soundings", "150", "--with-faults")
        for day in (DAY_FIRST, DAY_LAST):  # the day between stays missing
            fixtures.make_day(archive, out, day)
        page = os.path.join(tmp, "inventory.html")
        result = fixtures.inventory("--html", page, "--format", "json", "--from", str(DAY_FIRST),
                                    "--to", str(DAY_LAST), "--archive", archive, out)
        self.assertEqual(result.returncode, 1, result.stderr)  # a day is missing
        report = json.loads(result.stdout)

        dump = chromium("--dump-dom", f"file://{page}", profile=os.path.join(tmp, "profile-1"))
        self.assertEqual(dump.returncode, 0, dump.stderr)
        dom = Page()
        dom.feed(dump.stdout)
        self.assertEqual(len(dom.images), 4)
        for image in dom.images:
            self.assertTrue(image["src"].startswith("data:image/png;base64,"), image.get("id"))
        # Marked by the page itself once loaded: how many images have pixels.
        self.assertEqual(dom.body.get("data-images"), "4")
        self.assertEqual(dom.body.get("data-images-loaded"), "4")

        days = dom.tables["inventory"]
        self.assertEqual(list(days), [d["day"] for d in report["days"]])
        for entry in report["days"]:
            shown = days[entry["day"]]
            self.assertEqual(shown["status"], entry["status"])
            self.assertEqual(shown["row_class"], entry["status"])
            self.assertEqual(shown["soundings"], "-" if entry["soundings"] is None
                             else str(entry["soundings"]))
            self.assertEqual(shown["qc_pass"], "-" if entry["qc_pass"] is None
                             else str(entry["qc_pass"]))
        self.assertEqual(days[str(DAY_LAST - 1)]["status"], "missing")
        summary = report["summary"]
        self.assertIn(f"{summary['soundings']:,} soundings", dom.summary)
        self.assertIn("1 missing", dom.summary)
        suspects = dom.tables["suspects"]
        for day, counts in list(report["qc"]["per_day"].items()) + [("total", report["qc"]["total"])]:
            for kind, count in counts.items():
                self.assertEqual(suspects[day][kind], str(count), (day, kind))
        self.assertGreater(sum(report["qc"]["total"].values()), 0)

        os.makedirs(ARTEFACT_DIR, exist_ok=True)
        screenshot = os.path.join(ARTEFACT_DIR, "inventory-page.png")
        if os.path.exists(screenshot):
            os.unlink(screenshot)
        shot = chromium(f"--screenshot={screenshot}", "--window-size=1280,3600", f"file://{page}",
                        profile=os.path.join(tmp, "profile-2"))
        self.assertEqual(shot.returncode, 0, shot.stderr)
        pixels = matplotlib.image.imread(screenshot)[..., :3]
        self.assertEqual(pixels.shape[:2], (3600, 1280))
        # The plots' colours are there: the blue of the bars, the green of passing sites.
        colourful = np.abs(pixels - pixels.mean(axis=2, keepdims=True)).max(axis=2) > 0.15
        self.assertGreater(colourful.sum(), 5000)


if __name__ == "__main__":
    fixtures.GRANULE_EXE, fixtures.SAMPLE_EXE = (os.path.abspath(p) for p in sys.argv[1:3])
    ARTEFACT_DIR = os.path.abspath(sys.argv[3])
    unittest.main(argv=sys.argv[:1], verbosity=2)
