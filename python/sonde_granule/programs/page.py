"""The HTML page of sonde-inventory --html: the inventory, the report of suspect
values and their figures (matplotlib, drawn off-screen), in one self-contained file.

At its top the output tree and the time the page was made; each day's row linked
to the day's examples (anchors in the page) and its transcript OUT/logs/DAY.log
(a link relative to the page, so it works opened from disk); a colour for each
state; every text read from a file escaped.
"""

import base64
import datetime
import html
import io
import os
import urllib.parse

from .. import __version__
from ..calc.qc import KINDS
from ..io import output
from .inventory import PROGRAM, QC_VARIABLE, STATUSES, example_text, qc_summary, summary_line

# A colour for each state of a day: the rows of the table and the shading of the
# plot of soundings per day.
STATE_COLOURS = {"present": "#ffffff", "missing": "#f4a6a0", "unsettled": "#9cc3e6",
                 "stale": "#f7d774", "unreadable": "#c9a0dc", "unknown": "#c8c8c8"}
assert set(STATE_COLOURS) == set(STATUSES)
# The directory of the converter's transcripts in OUT, and their name's ending.
LOGS_DIRECTORY, LOG_SUFFIX = "logs", ".log"


def share_limits(shares):
    """The range of the axis of the share passing QC, in %: the data's, with a
    tenth of its span (at least half a point) on each side, within 0 to 100."""
    shares = [share for share in shares if share is not None and share == share]
    if not shares:
        return 0.0, 100.0
    low, high = min(shares), max(shares)
    pad = max((high - low) / 10, 0.5)
    return max(0.0, low - pad), min(100.0, high + pad)


def png_of(figure):
    import matplotlib.pyplot as plt

    buffer = io.BytesIO()
    figure.savefig(buffer, format="png", dpi=90, bbox_inches="tight")
    plt.close(figure)
    return base64.b64encode(buffer.getvalue()).decode("ascii")


def figures(entries, positions, total):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np

    # Days one by one; a long run of missing days is a line of the table, not a bar.
    entries = [e for e in entries if e["days"] == 1]
    days = [datetime.datetime.strptime(e["day"], "%Y%m%d") for e in entries]
    # Half a day beyond the first and the last day, within the dates matplotlib has.
    span = (min(days) - datetime.timedelta(hours=12),
            min(max(days), datetime.datetime(9999, 12, 30)) + datetime.timedelta(hours=12)
            ) if days else None
    images = []
    figure, axes = plt.subplots(figsize=(8, 3))
    axes.bar(days, [e["soundings"] or 0 for e in entries], width=0.8, color="#4878a8")
    shaded = set()
    for day, e in zip(days, entries):
        if e["status"] != "present":
            label = None if e["status"] in shaded else e["status"]
            shaded.add(e["status"])
            axes.axvspan(day - datetime.timedelta(hours=12), day + datetime.timedelta(hours=12),
                         color=STATE_COLOURS[e["status"]], alpha=0.8, lw=0, label=label)
    if shaded:
        axes.legend(loc="upper right", fontsize=8)
    if span:
        axes.set_xlim(*span)
    axes.set_title("Soundings per day (shaded by state when not present)")
    axes.set_ylabel("soundings")
    figure.autofmt_xdate()
    images.append(("soundings", "Soundings per day", png_of(figure)))

    figure, axes = plt.subplots(figsize=(8, 3))
    shares = [np.nan if e["qc_share"] is None else 100 * e["qc_share"] for e in entries]
    axes.plot(days, shares, marker="o", ms=3, color="#2a7f3f")
    axes.set_ylim(*share_limits(shares))
    if span:
        axes.set_xlim(*span)
    axes.set_title(f"Share passing {QC_VARIABLE}")
    axes.set_ylabel("%")
    figure.autofmt_xdate()
    images.append(("qc_share", f"Share passing {QC_VARIABLE} over time", png_of(figure)))

    figure, axes = plt.subplots(figsize=(8, 4))
    lat = np.concatenate([p["latitude"] for p in positions.values()] or [np.zeros(0)])
    lon = np.concatenate([p["longitude"] for p in positions.values()] or [np.zeros(0)])
    qc = np.concatenate([p["qc"] for p in positions.values()] or [np.zeros(0)])
    valid = (np.abs(lat) <= 90) & (np.abs(lon) <= 360)
    lon = np.where(lon > 180, lon - 360, lon)
    for value, colour, label in ((0, "#2a7f3f", "pass"), (1, "#c03030", "fail")):
        chosen = valid & (qc == value)
        axes.scatter(lon[chosen], lat[chosen], s=4, color=colour, label=f"{label} ({chosen.sum()})")
    other = valid & (qc != 0) & (qc != 1)
    axes.scatter(lon[other], lat[other], s=4, color="#999999", label=f"missing ({other.sum()})")
    axes.set_xlim(-180, 180)
    axes.set_ylim(-90, 90)
    axes.set_xlabel("longitude")
    axes.set_ylabel("latitude")
    axes.grid(alpha=0.3)
    axes.legend(loc="lower left", fontsize=8)
    axes.set_title(f"Launch sites, coloured by {QC_VARIABLE}")
    images.append(("map", "Map of launch sites coloured by QC", png_of(figure)))

    figure, axes = plt.subplots(figsize=(8, 3))
    kinds = [kind for kind, _ in KINDS]
    axes.barh(kinds, [total[kind] for kind in kinds], color="#a05a2c")
    axes.invert_yaxis()
    axes.set_title("Suspect values of each kind")
    images.append(("suspects", "Counts of each suspect kind", png_of(figure)))
    return images


PAGE_STYLE = """body{font-family:sans-serif;margin:1.5em;color:#222}
table{border-collapse:collapse;margin:0.5em 0 1.5em}td,th{border:1px solid #ccc;padding:2px 8px}
td.number{text-align:right}span.state{padding:1px 6px;margin-right:4px;border:1px solid #ccc}
img{display:block;margin:0.5em 0 1.5em;max-width:100%}""" + "".join(
    f"\n.{state}{{background:{colour}}}" for state, colour in STATE_COLOURS.items())

# Marks the body once the page has loaded: how many of its images have pixels.
PAGE_SCRIPT = """window.addEventListener("load", function () {
  var loaded = 0;
  for (var i = 0; i < document.images.length; i++)
    if (document.images[i].complete && document.images[i].naturalWidth > 0) loaded++;
  document.body.setAttribute("data-images-loaded", loaded);
  document.body.setAttribute("data-images", document.images.length);
});"""


def log_link(page_path, out, day):
    """The link from the page to OUT/logs/DAY.log, relative to the page's directory;
    None when there is no such file."""
    log = os.path.join(out, LOGS_DIRECTORY, day + LOG_SUFFIX)
    if not os.path.isfile(log):
        return None
    relative = os.path.relpath(os.path.abspath(log), os.path.dirname(os.path.abspath(page_path)))
    return urllib.parse.quote(relative.replace(os.sep, "/"))


def day_examples(suspects, day, examples):
    """The first examples of each kind of a day."""
    return [ex for kind, _ in KINDS for ex in suspects.get(day, {}).get(kind, [])[:examples]]


def page_text(path, out, entries, summary, suspects, positions, examples, made=None):
    """The page as text. ``path`` is where it is written (its links are relative to
    it), ``out`` the output tree, ``made`` the time it was made (now)."""
    per_day, total = qc_summary(suspects)
    made = made or datetime.datetime.now(datetime.timezone.utc)
    e = html.escape
    parts = [f"<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
             f"<title>Sonde granules {summary['from']} to {summary['to']}</title>"
             f"<style>{PAGE_STYLE}</style><script>{PAGE_SCRIPT}</script></head><body>",
             f"<h1>Sonde granules, {summary['from']} to {summary['to']}</h1>",
             f"<p id=\"made\">Output tree <code id=\"out\">{e(os.path.abspath(out))}</code>, "
             f"as it was at <time id=\"made-at\" datetime=\"{made:%Y-%m-%dT%H:%M:%SZ}\">"
             f"{made:%Y-%m-%d %H:%M:%S}Z</time> ({PROGRAM} {__version__}).</p>",
             f"<p id=\"summary\">{e(summary_line(summary))}</p>",
             "<p id=\"legend\">" + "".join(f"<span class=\"state {state}\">{state}</span>"
                                           for state in STATE_COLOURS) + "</p>"]
    for name, title, data in figures(entries, positions, total):
        parts.append(f"<h2>{e(title)}</h2><img id=\"figure-{name}\" alt=\"{e(title)}\" "
                     f"src=\"data:image/png;base64,{data}\">")
    parts.append("<h2>Days</h2><table id=\"inventory\"><tr><th>day</th><th>status</th>"
                 "<th>soundings</th><th>pass " + QC_VARIABLE + "</th><th>view</th><th>version</th>"
                 "<th>note</th><th>log</th></tr>")
    for entry in entries:
        day = entry["day"]
        soundings = "-" if entry["soundings"] is None else entry["soundings"]
        if entry["days"] > 1:
            shown = f"{day} to {entry['last_day']} ({entry['days']:,} days)"
        elif day_examples(suspects, day, examples):
            shown = f"<a class=\"examples\" href=\"#examples-{day}\">{day}</a>"
        else:
            shown = day
        link = log_link(path, out, day) if entry["days"] == 1 else None
        log = f"<a class=\"log\" href=\"{e(link)}\">log</a>" if link else "-"
        parts.append(f"<tr class=\"{entry['status']}\" data-day=\"{day}\">"
                     f"<td class=\"day\">{shown}</td><td class=\"status\">{entry['status']}</td>"
                     f"<td class=\"number soundings\">{soundings}</td>"
                     f"<td class=\"number qc_pass\">{'-' if entry['qc_pass'] is None else entry['qc_pass']}"
                     f"</td><td>{e(entry['view'] or '-')}</td><td>{e(entry['version'] or '-')}</td>"
                     f"<td class=\"note\">{e(entry['note'])}</td><td>{log}</td></tr>")
    parts.append("</table><h2>Suspect values</h2><table id=\"suspects\"><tr><th>day</th>" +
                 "".join(f"<th title=\"{e(m)}\">{k}</th>" for k, m in KINDS) + "</tr>")
    for day, counts in list(per_day.items()) + [("total", total)]:
        parts.append(f"<tr data-day=\"{day}\"><td>{day}</td>" +
                     "".join(f"<td class=\"number {k}\">{counts[k]}</td>" for k, _ in KINDS) +
                     "</tr>")
    parts.append("</table>")
    for kind, meaning in KINDS:
        found = [ex for day in per_day for ex in suspects[day][kind]]
        parts.append(f"<h3>{kind}: {e(meaning)} ({total[kind]})</h3><ul>")
        parts.extend(f"<li>{e(example_text(ex))}</li>" for ex in found[:examples])
        parts.append("</ul>")
    parts.append("<h2>Examples of each day</h2>")
    for day in per_day:
        found = day_examples(suspects, day, examples)
        if found:
            parts.append(f"<section class=\"day-examples\" id=\"examples-{day}\"><h3>{day}</h3><ul>")
            parts.extend(f"<li>{e(example_text(ex))}</li>" for ex in found)
            parts.append("</ul></section>")
    parts.append(f"<p>Made by {PROGRAM} {__version__} on "
                 f"{made:%Y-%m-%d %H:%M}Z.</p></body></html>\n")
    return "".join(parts)


def write_page(path, entries, summary, suspects, positions, examples, out="."):
    text = page_text(path, out, entries, summary, suspects, positions, examples)
    output.write_bytes(path, text.encode("utf-8"), prefix=f".{PROGRAM}-")
