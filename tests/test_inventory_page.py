#!/usr/bin/python3
"""sonde-inventory --html opened in headless Chromium (Debian's chromium): every
image of the page loads, and the figures the page shows are the inventory's own
(its JSON). Keeps a screenshot of the page, inventory-page.png, in ARTEFACT_DIR.

Usage: test_inventory_page.py SONDE_GRANULE SONDE_SAMPLE ARTEFACT_DIR
Exit status 77 when chromium, python3-netcdf4 or python3-matplotlib is missing.
"""

import datetime
import html.parser
import importlib.util
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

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


class Elements(html.parser.HTMLParser):
    """Of a dumped DOM: the ids, the links (href, class, in which day's row), the
    scripts, the body's attributes, each day row's attributes and the text of the
    element with id "made"."""

    def __init__(self):
        super().__init__()
        self.ids, self.links, self.rows, self.body = set(), [], {}, {}
        self.scripts, self.made, self.in_made, self.day = 0, "", False, None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if "id" in attrs:
            self.ids.add(attrs["id"])
        if tag == "body":
            self.body = attrs
        elif tag == "script":
            self.scripts += 1
        elif tag == "a":
            self.links.append({**attrs, "day": self.day})
        elif tag == "tr" and attrs.get("data-day") and attrs.get("class"):
            self.day = attrs["data-day"]
            self.rows[self.day] = attrs
        elif tag == "p" and attrs.get("id") == "made":
            self.in_made = True

    def handle_endtag(self, tag):
        if tag == "p":
            self.in_made = False
        elif tag == "tr":
            self.day = None

    def handle_data(self, data):
        if self.in_made:
            self.made += data


# Run in a copy of the page: each day row's computed background, as the reader sees it.
COLOUR_PROBE = """<script>window.addEventListener("load", function () {
  document.querySelectorAll("tr[data-day][class]").forEach(function (row) {
    row.setAttribute("data-colour", getComputedStyle(row).backgroundColor); });
});</script>"""


class PageOfEachState(unittest.TestCase):
    """A tree of a day in each state, hostile texts in its granule: the page names OUT
    and its time, links each day to its examples and its log, shades each state in
    its own colour and shows every text as text."""

    def test_states_links_and_escaped_texts(self):
        tmp = tempfile.mkdtemp(prefix="inventory-states-page-")
        try:
            self.check(tmp)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)

    def check(self, tmp):
        import netCDF4
        from test_io_layer import put_station_ids

        archive, out = os.path.join(tmp, "archive"), os.path.join(tmp, "out tree")
        os.makedirs(out)
        fixtures.run(fixtures.SAMPLE_EXE, "--archive", archive, "--from", "20240101", "--to",
                     "20240108", "--soundings", "30", "--seed", "9")
        for day in (20240102, 20240104, 20240105, 20240106, 20240107):
            fixtures.make_day(archive, out, day)
        os.makedirs(os.path.join(out, "logs"))
        with open(os.path.join(out, "logs", "20240102.log"), "w") as f:
            f.write("Total collocations: 30\n")
        granule = os.path.join(out, "20240102", "sonde.nc")
        hostile = '<script>document.body.setAttribute("data-injected", "1")</script>'
        with netCDF4.Dataset(granule, "a") as dataset:
            dataset.setncattr("product_version", "<img src=x onerror=alert(1)>" + hostile)
            dataset.set_auto_mask(False)
            dataset["temperature"][0, 0] = 400.0  # out of bounds: an example of the day
        put_station_ids(granule, {0: (hostile + "\x1b[31m\n\xff").encode("latin-1")})
        fixtures.set_mtime_earlier(os.path.join(out, "20240104", "sonde.nc"))     # stale
        with open(os.path.join(out, "20240105", "sonde.nc"), "r+b") as f:         # unreadable
            f.write(b"not a netCDF file")
        os.mkdir(os.path.join(out, "20240106", ".sonde-granule.commit"))          # unsettled
        shutil.rmtree(os.path.join(out, "work", "20240107"))                      # unknown

        pages = os.path.join(tmp, "pages")
        os.makedirs(pages)
        page = os.path.join(pages, "inventory.html")
        before = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
        result = fixtures.inventory("--html", page, "--format", "json", "--from", "20240102",
                                    "--to", "20240107", out)
        after = datetime.datetime.now(datetime.timezone.utc)
        self.assertEqual(result.returncode, 1, result.stderr)
        states = {d["day"]: d["status"] for d in json.loads(result.stdout)["days"]}
        self.assertEqual(states, {"20240102": "present", "20240103": "missing",
                                  "20240104": "stale", "20240105": "unreadable",
                                  "20240106": "unsettled", "20240107": "unknown"})
        probed = os.path.join(pages, "probed.html")
        with open(page, encoding="utf-8") as f, open(probed, "w", encoding="utf-8") as g:
            g.write(f.read().replace("</body>", COLOUR_PROBE + "</body>"))
        dump = chromium("--dump-dom", f"file://{probed}", profile=os.path.join(tmp, "profile"))
        self.assertEqual(dump.returncode, 0, dump.stderr)
        dom = Elements()
        dom.feed(dump.stdout)

        # Nothing of the granule ran or became an element: the page's script and the probe.
        self.assertNotIn("data-injected", dom.body)
        self.assertEqual(dom.scripts, 2)
        self.assertNotIn("<script>document", dump.stdout)
        self.assertIn("&lt;script&gt;document.body.setAttribute", dump.stdout)
        self.assertIn("\\x1b[31m\\n\\xff", dump.stdout)  # the id's controls as escapes
        self.assertNotIn("\x1b", dump.stdout)

        # OUT and the time the page was made, at the top.
        self.assertIn(out, dom.made)
        shown = re.search(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)Z", dom.made)
        made = datetime.datetime.strptime(shown.group(1), "%Y-%m-%d %H:%M:%S").replace(
            tzinfo=datetime.timezone.utc)
        self.assertTrue(before <= made <= after, (before, made, after))

        # The day with examples links to them in the page; the day with a log to it.
        examples = [a for a in dom.links if a.get("class") == "examples"]
        self.assertEqual([(a["day"], a["href"]) for a in examples],
                         [("20240102", "#examples-20240102")])
        self.assertIn("examples-20240102", dom.ids)
        logs = [a for a in dom.links if a.get("class") == "log"]
        self.assertEqual([a["day"] for a in logs], ["20240102"])
        target = os.path.normpath(os.path.join(pages, urllib.parse.unquote(logs[0]["href"])))
        self.assertFalse(os.path.isabs(urllib.parse.unquote(logs[0]["href"])))
        self.assertEqual(target, os.path.join(out, "logs", "20240102.log"))

        # A colour for each state: six rows, six different backgrounds.
        colours = {day: dom.rows[day].get("data-colour") for day in states}
        self.assertTrue(all(colours.values()), colours)
        self.assertEqual(len(set(colours.values())), 6, colours)

    def test_share_axis_scaled_to_the_data(self):
        sys.path.insert(0, os.path.join(HERE, "..", "python"))
        from sonde_granule.programs.page import share_limits

        # A tenth of the span on each side, at least half a point, within 0 to 100.
        cases = (([95.2, 95.8], (94.7, 96.3)), ([40.0, 90.0, None], (35.0, 95.0)),
                 ([99.9, 100.0], (99.4, 100.0)), ([float("nan")], (0.0, 100.0)), ([], (0.0, 100.0)))
        for shares, limits in cases:
            with self.subTest(shares):
                low, high = share_limits(shares)
                self.assertAlmostEqual(low, limits[0])
                self.assertAlmostEqual(high, limits[1])


if __name__ == "__main__":
    fixtures.GRANULE_EXE, fixtures.SAMPLE_EXE = (os.path.abspath(p) for p in sys.argv[1:3])
    ARTEFACT_DIR = os.path.abspath(sys.argv[3])
    unittest.main(argv=sys.argv[:1], verbosity=2)
