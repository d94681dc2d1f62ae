"""The quick-look picture of a granule: the launch positions of the day on a
latitude-longitude plot, coloured by sonde_qc, and one sounding's temperature and
water vapour mixing ratio profiles against log pressure, titled with its station,
launch time and launch position.

:func:`granule_data` takes what is drawn from a granule as the input/output layer
gives it (an xarray Dataset of open_granule, or a Granule of read_granule, missing
values masked as NaN); :func:`figure_of` draws it, :func:`draw` writes it.
"""

import numpy as np

from .skewt import column, position_text, row_count

# What granule_data reads of a granule (read_granule's names).
NEEDED_VARIABLES = ("latitude", "longitude", "sonde_qc", "sonde_station_id", "date", "time",
                    "pressure", "temperature", "water_vapor_mixing_ratio")


def granule_day(source):
    """The granule's day (yyyymmdd) of a Granule, or its Dataset's attribute; None without."""
    if isinstance(getattr(source, "values", None), dict):
        return source.day
    from ..io.granule import DAY_ATTRIBUTE
    return source.attrs.get(DAY_ATTRIBUTE)


def granule_data(source, row):
    """What the picture shows of a granule (a Dataset or a Granule) and its row: rows,
    day, latitude, longitude and sonde_qc of every row; station, date, time, sounding
    (whether the row holds one), pressure, temperature and wvmr of the row when the
    granule has it."""
    rows = row_count(source)
    data = {
        "rows": rows,
        "day": granule_day(source),
        "latitude": column(source, "latitude").astype(float),
        "longitude": column(source, "longitude").astype(float),
        "sonde_qc": column(source, "sonde_qc").astype(float),
    }
    if 0 <= row < rows:
        data["station"] = str(column(source, "sonde_station_id")[row]).strip()
        date, time = column(source, "date")[row], column(source, "time")[row]
        data["date"] = int(date) if np.isfinite(date) else None
        data["time"] = int(time) if np.isfinite(time) else None
        # Rows of input files that are not decoded hold no station.
        data["sounding"] = data["station"] != ""
        data["pressure"] = column(source, "pressure")[row].astype(float)
        data["temperature"] = column(source, "temperature")[row].astype(float)
        data["wvmr"] = column(source, "water_vapor_mixing_ratio")[row].astype(float)
    return data


def launch_time_text(hhmmss):
    """12:00Z for 120000 (12:04:30Z when the seconds are not 0); None for no valid time."""
    if hhmmss is None or hhmmss < 0:
        return None
    hours, minutes, seconds = hhmmss // 10000, hhmmss // 100 % 100, hhmmss % 100
    if hours > 23 or minutes > 59 or seconds > 59:
        return None
    return f"{hours:02d}:{minutes:02d}" + (f":{seconds:02d}" if seconds else "") + "Z"


def row_title(data, row):
    """Row 3: station 06141, 20240115 12:00Z, 52.10°N 5.18°E (the launch position);
    Row 9: (no data) for a row without a sounding."""
    if not data.get("sounding"):
        return f"Row {row}: (no data)"
    launch = launch_time_text(data["time"]) or f"time {data['time']}"
    position = position_text(data["latitude"][row], data["longitude"][row])
    return f"Row {row}: station {data['station']}, {data['date']} {launch}, {position}"


def draw_coastlines(axes, path):
    """Draws the outlines of the shapefile's polygons or lines (longitude, latitude)."""
    import shapefile  # pyshp, which cartopy reads its shapefiles with
    from matplotlib.collections import LineCollection
    lines = []
    with shapefile.Reader(path) as reader:
        for shape in reader.iterShapes():
            ends = list(shape.parts) + [len(shape.points)]
            lines.extend(shape.points[start:end] for start, end in zip(ends, ends[1:]))
    axes.add_collection(LineCollection(lines, colors="0.45", linewidths=0.5, zorder=1))


def profile_points(pressure, values):
    """Pressure and value pairs of the levels where both hold data (not NaN) and the
    pressure is positive."""
    pressure = np.asarray(pressure, dtype=float)
    values = np.asarray(values, dtype=float)
    keep = np.isfinite(pressure) & np.isfinite(values) & (pressure > 0)
    return pressure[keep], values[keep]


QC_CLASSES = (  # sonde_qc value (None: missing), label, colour
    (0, "sonde_qc 0: pass", "tab:green"),
    (1, "sonde_qc 1: fail", "tab:red"),
    (None, "sonde_qc missing", "tab:gray"),
)


def draw_positions(axes, data, row, coastlines):
    lat, lon, qc = data["latitude"], data["longitude"], data["sonde_qc"]
    with np.errstate(invalid="ignore"):
        placed = np.isfinite(lat) & np.isfinite(lon) & (np.abs(lat) <= 90)
    lon = np.where(lon > 180, lon - 360, lon)
    known = np.zeros(len(qc), dtype=bool)
    for value, label, colour in QC_CLASSES:
        classed = np.isnan(qc) if value is None else qc == value
        chosen = placed & classed
        known |= classed
        if chosen.any():
            axes.scatter(lon[chosen], lat[chosen], s=18, c=colour, edgecolors="black",
                         linewidths=0.3, label=f"{label} ({chosen.sum()})", zorder=3)
    other = placed & ~known
    if other.any():
        axes.scatter(lon[other], lat[other], s=18, c="tab:purple", edgecolors="black",
                     linewidths=0.3, label=f"sonde_qc other ({other.sum()})", zorder=3)
    if 0 <= row < len(lat) and placed[row]:
        axes.scatter([lon[row]], [lat[row]], s=160, facecolors="none", edgecolors="black",
                     linewidths=1.5, label=f"row {row}", zorder=4)
    if coastlines:
        draw_coastlines(axes, coastlines)
    axes.set_xlim(-180, 180)
    axes.set_ylim(-90, 90)
    axes.set_xticks(range(-180, 181, 60))
    axes.set_yticks(range(-90, 91, 30))
    axes.set_aspect("equal")
    axes.grid(True, linewidth=0.4, alpha=0.6)
    axes.axhline(0, color="black", linewidth=0.5)
    axes.set_xlabel("longitude (degrees east)")
    axes.set_ylabel("latitude (degrees north)")
    day = f" of {data['day']}" if data["day"] else ""
    axes.set_title(f"Launch positions{day}: {data['rows']} soundings, {placed.sum()} placed")
    if placed.any():
        # Below the map, where it covers no position.
        axes.legend(loc="upper center", bbox_to_anchor=(0.5, -0.13), ncol=3, fontsize=8,
                    frameon=False)
    else:
        axes.text(0, 0, "no soundings", ha="center", va="center", fontsize=14)


def draw_profile(axes, pressure, values, colour, xlabel, log_x=False):
    """Draws one profile; returns its pressures (possibly none)."""
    p, v = profile_points(pressure, values)
    axes.set_yscale("log")
    if len(p):
        axes.plot(v, p, "-o", color=colour, markersize=2.5, linewidth=1)
        if log_x and (v > 0).all():
            axes.set_xscale("log")
    else:
        axes.text(0.5, 0.5, "no level with a value", ha="center", va="center",
                  transform=axes.transAxes)
    axes.grid(True, linewidth=0.4, alpha=0.6)
    axes.set_xlabel(xlabel)
    return p


def set_pressure_axis(axes, pressures):
    """Log pressure from the surface (bottom) up to the highest level drawn."""
    import matplotlib.ticker
    pressures = np.concatenate(pressures) if pressures else np.array([])
    bottom = max(pressures.max() * 1.05, 1050) if len(pressures) else 1050
    top = min(pressures.min() * 0.9, 100) if len(pressures) else 5
    axes.set_yscale("log")
    axes.set_ylim(bottom, top)
    ticks = [t for t in (1000, 850, 700, 500, 300, 200, 100, 50, 30, 20, 10, 5, 2, 1)
             if top <= t <= bottom]
    axes.set_yticks(ticks)
    axes.set_yticklabels([str(t) for t in ticks])
    axes.yaxis.set_minor_locator(matplotlib.ticker.NullLocator())
    axes.set_ylim(bottom, top)


def draw(data, row, output, coastlines=None, note=None):
    """Writes the picture; coastlines is a shapefile to draw under the positions, or None;
    note a line under the profiles' title (how the sounding was picked), or None."""
    figure_of(data, row, coastlines, note).savefig(output, bbox_inches="tight")


def figure_of(data, row, coastlines=None, note=None):
    """The picture as a matplotlib Figure: the map, then the two profiles."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=(16, 5.6), dpi=100)
    FigureCanvasAgg(figure)
    grid = figure.add_gridspec(1, 3, width_ratios=[2.6, 1, 1], wspace=0.25)
    draw_positions(figure.add_subplot(grid[0, 0]), data, row, coastlines)
    t_axes = figure.add_subplot(grid[0, 1])
    q_axes = figure.add_subplot(grid[0, 2], sharey=t_axes)
    if data.get("sounding"):
        p_t = draw_profile(t_axes, data["pressure"], data["temperature"], "tab:red",
                           "temperature (K)")
        p_q = draw_profile(q_axes, data["pressure"], data["wvmr"], "tab:blue",
                           "water vapour mixing ratio (g/kg)", log_x=True)
        set_pressure_axis(t_axes, [p_t, p_q])
        t_axes.set_title(row_title(data, row) + (f"\n{note}" if note else ""), loc="left",
                         fontsize=11)
        t_axes.text(0.97, 0.97, f"{len(p_t)} levels", ha="right", va="top", transform=t_axes.transAxes)
        q_axes.text(0.97, 0.97, f"{len(p_q)} levels", ha="right", va="top", transform=q_axes.transAxes)
    else:
        # No row, or a row without a sounding (from an input file that is not decoded).
        text = "(no data)" if "sounding" in data else "no row to draw"
        for axes in (t_axes, q_axes):
            axes.text(0.5, 0.5, text, ha="center", va="center", transform=axes.transAxes)
        if "sounding" in data:
            t_axes.set_title(row_title(data, row), loc="left", fontsize=11)
        set_pressure_axis(t_axes, [])
    t_axes.set_ylabel("pressure (hPa, log scale)")
    q_axes.tick_params(axis="y", labelleft=False)
    return figure
