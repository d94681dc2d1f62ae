"""The HTML page of sonde-inventory --html: the inventory, the report of suspect
values and their figures (matplotlib, drawn off-screen), in one self-contained file."""

import base64
import datetime
import html
import io

from .. import __version__
from ..calc.qc import KINDS
from ..io import output
from .inventory import PROGRAM, QC_VARIABLE, example_text, qc_summary, summary_line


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

    days = [datetime.datetime.strptime(e["day"], "%Y%m%d") for e in entries]
    images = []
    figure, axes = plt.subplots(figsize=(8, 3))
    axes.bar(days, [e["soundings"] or 0 for e in entries], width=0.8, color="#4878a8")
    for day, e in zip(days, entries):
        if e["status"] != "present":
            axes.axvspan(day - datetime.timedelta(hours=12), day + datetime.timedelta(hours=12),
                         color="#e8a0a0", alpha=0.5, lw=0)
    axes.set_title("Soundings per day (shaded: not present)")
    axes.set_ylabel("soundings")
    figure.autofmt_xdate()
    images.append(("soundings", "Soundings per day", png_of(figure)))

    figure, axes = plt.subplots(figsize=(8, 3))
    shares = [np.nan if e["qc_share"] is None else 100 * e["qc_share"] for e in entries]
    axes.plot(days, shares, marker="o", ms=3, color="#2a7f3f")
    axes.set_ylim(0, 100)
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
td.number{text-align:right}tr.missing,tr.unsettled,tr.stale,tr.unreadable{background:#fbe3e3}
img{display:block;margin:0.5em 0 1.5em;max-width:100%}"""

# Marks the body once the page has loaded: how many of its images have pixels.
PAGE_SCRIPT = """window.addEventListener("load", function () {
  var loaded = 0;
  for (var i = 0; i < document.images.length; i++)
    if (document.images[i].complete && document.images[i].naturalWidth > 0) loaded++;
  document.body.setAttribute("data-images-loaded", loaded);
  document.body.setAttribute("data-images", document.images.length);
});"""


def write_page(path, entries, summary, suspects, positions, examples):
    per_day, total = qc_summary(suspects)
    e = html.escape
    parts = [f"<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
             f"<title>Sonde granules {summary['from']} to {summary['to']}</title>"
             f"<style>{PAGE_STYLE}</style><script>{PAGE_SCRIPT}</script></head><body>",
             f"<h1>Sonde granules, {summary['from']} to {summary['to']}</h1>",
             f"<p id=\"summary\">{e(summary_line(summary))}</p>"]
    for name, title, data in figures(entries, positions, total):
        parts.append(f"<h2>{e(title)}</h2><img id=\"figure-{name}\" alt=\"{e(title)}\" "
                     f"src=\"data:image/png;base64,{data}\">")
    parts.append("<h2>Days</h2><table id=\"inventory\"><tr><th>day</th><th>status</th>"
                 "<th>soundings</th><th>pass " + QC_VARIABLE + "</th><th>view</th><th>version</th>"
                 "<th>note</th></tr>")
    for entry in entries:
        soundings = "-" if entry["soundings"] is None else entry["soundings"]
        parts.append(f"<tr class=\"{entry['status']}\" data-day=\"{entry['day']}\">"
                     f"<td>{entry['day']}</td><td class=\"status\">{entry['status']}</td>"
                     f"<td class=\"number soundings\">{soundings}</td>"
                     f"<td class=\"number qc_pass\">{'-' if entry['qc_pass'] is None else entry['qc_pass']}"
                     f"</td><td>{entry['view'] or '-'}</td><td>{e(entry['version'] or '-')}</td>"
                     f"<td>{e(entry['note'])}</td></tr>")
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
    parts.append(f"<p>Made by {PROGRAM} {__version__} on "
                 f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M}Z.</p></body></html>\n")
    output.write_bytes(path, "".join(parts).encode("utf-8"), prefix=f".{PROGRAM}-")
