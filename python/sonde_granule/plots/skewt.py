"""Skew-T/log-p diagrams of the soundings of sonde granules.

:func:`skewt` draws one sounding, or several soundings of a station overlaid, on a
skew-T/log-p diagram in the frame of the usual charts (1050 to 100 hPa, -40 to 50
degrees C at the bottom, unless asked otherwise): temperature and dewpoint against
log pressure with isotherms skewed 45 degrees, dry adiabats, moist
(pseudo-)adiabats and saturation mixing ratio lines behind them, wind barbs by
pressure beside them and the tropopause levels marked. A sounding is picked by its
row, or by its station and the launch time it is nearest to.

What is drawn comes from the granule's own variables: ``temperature`` (K, shown in
degrees Celsius); the dewpoint recovered from ``water_vapor_mixing_ratio`` and
``pressure`` by inverting the saturation vapour pressure formula the converter made
the mixing ratio with (:mod:`sonde_granule.calc.thermo`); ``wind_direction``
(degrees from which it blows) and ``wind_speed`` (knots);
``reported_tropopause_pressure`` and ``calculated_tropopause_pressure`` (hPa, up to
five each).

The soundings are read from granules as the input/output layer gives them, missing
values masked as NaN: xarray Datasets (:func:`sonde_granule.io.days.open_granule`,
``open_days``) or :class:`sonde_granule.io.granule.Granule` arrays
(:func:`sonde_granule.io.granule.read_granule`, which needs no xarray); a granule's
path is opened with ``open_granule``.
"""

import datetime
import math
import os

import numpy as np

from ..calc.thermo import dewpoint_from_mixing_ratio, dry_adiabat, moist_adiabat, zero_celsius
from ..calc.wind import wind_components
from ..io.errors import SoundingSelectionError

LEVEL_VARIABLES = {"pressure": "pressure", "temperature": "temperature",
                   "mixing_ratio": "water_vapor_mixing_ratio",
                   "wind_direction": "wind_direction", "wind_speed": "wind_speed"}
TROPOPAUSE_VARIABLES = (("reported", "reported_tropopause_pressure"),
                        ("calculated", "calculated_tropopause_pressure"))
LAUNCH_VARIABLES = ("sonde_station_id", "date", "time", "latitude", "longitude")
# What read_granule must read for the diagrams; the tropopauses may be absent.
NEEDED_VARIABLES = LAUNCH_VARIABLES + tuple(LEVEL_VARIABLES.values())
OPTIONAL_VARIABLES = tuple(name for _, name in TROPOPAUSE_VARIABLES)
TIME_FORMATS = ("%Y-%m-%dT%H:%M", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d %H:%M:%S")


# ---- Granules as the input/output layer gives them ------------------------------------

def _arrays(source):
    """The Granule's dict of arrays, or None for an xarray Dataset."""
    values = getattr(source, "values", None)
    return values if isinstance(values, dict) else None


def has_variable(source, name):
    arrays = _arrays(source)
    return name in (arrays if arrays is not None else source.variables)


def column(source, name):
    """The whole numpy array of a variable of a Dataset or a Granule."""
    arrays = _arrays(source)
    return np.asarray(arrays[name] if arrays is not None else source[name].values)


def row_count(source):
    """The number of rows (soundings) of a Dataset or a Granule."""
    if _arrays(source) is not None:
        return source.rows
    from ..io import table
    return source.sizes[table.row_dimension()]


def source_label(source):
    """What a title names the granule by: its path, or the Dataset's source."""
    path = getattr(source, "path", None) or getattr(source, "encoding", {}).get("source")
    return os.fspath(path) if path else "the dataset"


def _integer(value):
    """An integer value of a masked column as int; None where it is missing."""
    return int(value) if np.isfinite(value) else None


def launch_datetime(date, time):
    """The launch as a datetime from date (yyyymmdd) and time (hhmmss); None when either is
    not a valid date or time."""
    try:
        date, time = int(date), int(time)
        if date < 0 or time < 0:
            return None
        return datetime.datetime(date // 10000, date // 100 % 100, date % 100,
                                 time // 10000, time // 100 % 100, time % 100)
    except (TypeError, ValueError, OverflowError):
        return None


def parse_time(text):
    """A launch time asked for: YYYY-MM-DDTHH:MM (seconds, a blank for the T and a final Z
    are accepted). Raises ValueError."""
    stripped = text.strip()
    if stripped.endswith("Z"):
        stripped = stripped[:-1]
    for pattern in TIME_FORMATS:
        try:
            return datetime.datetime.strptime(stripped, pattern)
        except ValueError:
            pass
    raise ValueError(f"'{text}' is not a time YYYY-MM-DDTHH:MM")


def position_text(latitude, longitude):
    """52.10°N 5.18°E; 33.93°S 18.60°W; 'position unknown' without a valid position."""
    if not (np.isfinite(latitude) and np.isfinite(longitude)) or abs(latitude) > 90:
        return "position unknown"
    longitude = (longitude + 180.0) % 360.0 - 180.0
    return (f"{abs(latitude):.2f}°{'N' if latitude >= 0 else 'S'} "
            f"{abs(longitude):.2f}°{'E' if longitude >= 0 else 'W'}")


def read_launches(source, label=None):
    """The launches of a granule (a Dataset or a Granule): one dict per row with granule
    (its label), row, station, date and time (None when missing), launch (datetime or
    None), latitude and longitude (NaN when missing); rows that hold no sounding (no
    station) are left out."""
    label = source_label(source) if label is None else label
    stations = column(source, "sonde_station_id")
    dates, times = column(source, "date"), column(source, "time")
    latitudes = column(source, "latitude").astype(float)
    longitudes = column(source, "longitude").astype(float)
    launches = []
    for row, station in enumerate(stations):
        station = str(station).strip()
        if station == "":
            continue
        launches.append({"granule": label, "source": source, "row": row, "station": station,
                         "date": _integer(dates[row]), "time": _integer(times[row]),
                         "launch": launch_datetime(dates[row], times[row]),
                         "latitude": float(latitudes[row]), "longitude": float(longitudes[row])})
    return launches


def select_launches(launches, row=None, station=None, time=None, rows=None):
    """The launches to draw, from those of read_launches over the granules:
    row N of the (one) granule, or the station's launch nearest to time (a datetime; the
    earlier one on a tie), or all the station's launches in order of time. rows is the
    granule's number of rows, for the message about a row it does not have. Raises
    SoundingSelectionError."""
    if station is None:
        if time is not None:
            raise SoundingSelectionError("a time picks a sounding of a station: give the station too")
        row = 0 if row is None else row
        chosen = [launch for launch in launches if launch["row"] == row]
        if not chosen:
            if rows is not None and not 0 <= row < rows:
                raise SoundingSelectionError(
                    f"the granule has rows 0 to {rows - 1}, not {row}" if rows else
                    f"the granule has no rows, not {row}")
            raise SoundingSelectionError(f"row {row} holds no sounding")
        return chosen
    if row is not None:
        raise SoundingSelectionError("a sounding is picked by its row or by its station, not both")
    chosen = [launch for launch in launches if launch["station"] == station]
    if not chosen:
        raise SoundingSelectionError(f"no sounding of station {station}")
    timed = sorted((launch for launch in chosen if launch["launch"] is not None),
                   key=lambda launch: launch["launch"])
    if time is None:
        return timed + [launch for launch in chosen if launch["launch"] is None]
    if not timed:
        raise SoundingSelectionError(f"no sounding of station {station} has a launch time")
    nearest = min(timed, key=lambda launch: abs(launch["launch"] - time))
    return [dict(nearest, asked=time)]


def read_sounding(launch):
    """The launch with its levels (NaN for missing values), ordered from the highest pressure
    up, and its tropopause pressures."""
    source, row = launch["source"], launch["row"]
    sounding = dict(launch)
    for key, name in LEVEL_VARIABLES.items():
        sounding[key] = column(source, name)[row].astype(float)
    for key, name in TROPOPAUSE_VARIABLES:
        values = column(source, name)[row].astype(float) if has_variable(source, name) \
            else np.array([])
        sounding[f"tropopause_{key}"] = sorted(set(v for v in values if v > 0), reverse=True)
    order = np.argsort(-np.nan_to_num(sounding["pressure"], nan=-1.0), kind="stable")
    for key in LEVEL_VARIABLES:
        sounding[key] = sounding[key][order]
    sounding["dewpoint"] = dewpoint_from_mixing_ratio(sounding["mixing_ratio"], sounding["pressure"])
    return sounding


def _is_path(granule):
    return isinstance(granule, (str, bytes, os.PathLike))


def _given(granules):
    """The granules given, one or a list, a path named twice once."""
    given = list(granules) if isinstance(granules, (list, tuple)) else [granules]
    seen, kept = set(), []
    for granule in given:
        key = os.path.realpath(granule) if _is_path(granule) else id(granule)
        if key not in seen:
            seen.add(key)
            kept.append(granule)
    return kept


def _opened(granule):
    """(source, label) of a granule: a path opened with open_granule, a Dataset or a Granule."""
    if _is_path(granule):
        from ..io.days import open_granule
        return open_granule(granule), os.fsdecode(granule)
    return granule, source_label(granule)


def soundings(granules, row=None, station=None, time=None):
    """The soundings that skewt draws: see there. Raises SoundingSelectionError, and what
    open_granule raises for a path."""
    given = _given(granules)
    if not given:
        raise SoundingSelectionError("no granule")
    if isinstance(time, str):
        time = parse_time(time)
    if station is None and len(given) > 1:
        raise SoundingSelectionError("a row is a row of one granule: give one granule, "
                                     "or pick soundings by station")
    opened = [_opened(granule) for granule in given]
    launches = [launch for source, label in opened for launch in read_launches(source, label)]
    rows = row_count(opened[0][0]) if station is None else None
    return [read_sounding(launch) for launch in
            select_launches(launches, row=row, station=None if station is None else str(station),
                            time=time, rows=rows)]


def sounding_label(sounding):
    """2024-01-15 12:00Z, 52.10°N 5.18°E"""
    launch = sounding["launch"]
    when = (f"{launch:%Y-%m-%d %H:%M}" + (f":{launch:%S}" if launch.second else "") + "Z"
            if launch else f"date {sounding['date']} time {sounding['time']}")
    return f"{when}, {position_text(sounding['latitude'], sounding['longitude'])}"


def title_lines(chosen):
    """The diagram's title: the station, launch and position, and how it was picked."""
    first = chosen[0]
    if len(chosen) == 1:
        lines = [f"Station {first['station']}, {sounding_label(first)}"]
        picked = f"row {first['row']} of {first['granule']}"
        if first.get("asked") is not None:
            picked = f"nearest launch to {first['asked']:%Y-%m-%d %H:%M}Z: " + picked
        return lines + [picked]
    timed = [s["launch"] for s in chosen if s["launch"]]
    span = f", {min(timed):%Y-%m-%d %H:%M}Z to {max(timed):%Y-%m-%d %H:%M}Z" if timed else ""
    return [f"Station {first['station']}: {len(chosen)} soundings{span}"]


# ---- The skewed axes ---------------------------------------------------------------

SKEW_DEGREES = 45.0
_PROJECTION = None


def _register_projection():
    """Registers the projection 'sonde_skewx' (once) and returns its name: an Axes whose
    x axis is skewed by SKEW_DEGREES, so that isotherms slant up to the right, with its
    top and bottom spines and ticks showing the x limits they really have."""
    global _PROJECTION
    if _PROJECTION:
        return _PROJECTION
    from contextlib import ExitStack

    import matplotlib.axis as maxis
    import matplotlib.spines as mspines
    import matplotlib.transforms as transforms
    from matplotlib.axes import Axes
    from matplotlib.projections import register_projection

    def inside(interval, value):
        low, high = sorted(interval)
        return low - 1e-9 <= value <= high + 1e-9

    class SkewXTick(maxis.XTick):
        def draw(self, renderer):
            # Ticks and labels only where the bottom or the top spine is at that x.
            with ExitStack() as stack:
                for artist in (self.gridline, self.tick1line, self.tick2line, self.label1,
                               self.label2):
                    stack.callback(artist.set_visible, artist.get_visible())
                lower = inside(self.axes.lower_xlim, self.get_loc())
                upper = inside(self.axes.upper_xlim, self.get_loc())
                self.tick1line.set_visible(self.tick1line.get_visible() and lower)
                self.label1.set_visible(self.label1.get_visible() and lower)
                self.tick2line.set_visible(self.tick2line.get_visible() and upper)
                self.label2.set_visible(self.label2.get_visible() and upper)
                super().draw(renderer)

        def get_view_interval(self):
            return self.axes.xaxis.get_view_interval()

    class SkewXAxis(maxis.XAxis):
        def _get_tick(self, major):
            return SkewXTick(self.axes, None, major=major)

        def get_view_interval(self):
            return self.axes.upper_xlim[0], self.axes.lower_xlim[1]

    class SkewSpine(mspines.Spine):
        def _adjust_location(self):
            points = self._path.vertices
            points[:, 0] = self.axes.upper_xlim if self.spine_type == "top" else self.axes.lower_xlim

    class SkewXAxes(Axes):
        name = "sonde_skewx"

        def _init_axis(self):
            self.xaxis = SkewXAxis(self)
            self.spines.top.register_axis(self.xaxis)
            self.spines.bottom.register_axis(self.xaxis)
            self.yaxis = maxis.YAxis(self)
            self.spines.left.register_axis(self.yaxis)
            self.spines.right.register_axis(self.yaxis)

        def _gen_axes_spines(self, locations=None, offset=0.0, units="inches"):
            return {"top": SkewSpine.linear_spine(self, "top"),
                    "bottom": mspines.Spine.linear_spine(self, "bottom"),
                    "left": mspines.Spine.linear_spine(self, "left"),
                    "right": mspines.Spine.linear_spine(self, "right")}

        def _set_lim_and_transforms(self):
            super()._set_lim_and_transforms()
            skew = transforms.Affine2D().skew_deg(SKEW_DEGREES, 0)
            self.transDataToAxes = self.transScale + self.transLimits + skew
            self.transData = self.transDataToAxes + self.transAxes
            self._xaxis_transform = (transforms.blended_transform_factory(
                self.transScale + self.transLimits, transforms.IdentityTransform())
                + skew + self.transAxes)

        @property
        def lower_xlim(self):
            return self.axes.viewLim.intervalx

        @property
        def upper_xlim(self):
            return self.transDataToAxes.inverted().transform([[0.0, 1.0], [1.0, 1.0]])[:, 0]

    register_projection(SkewXAxes)
    _PROJECTION = SkewXAxes.name
    return _PROJECTION


# ---- Drawing -------------------------------------------------------------------------

DRY_ADIABATS_K = np.arange(233.15, 473.16, 10.0)     # theta -40 to 200 degrees C
MOIST_ADIABATS_C = np.arange(-16.0, 41.0, 4.0)      # at 1000 hPa
MIXING_RATIOS = (0.4, 1, 2, 4, 7, 10, 16, 24)      # g/kg
MIXING_RATIO_TOP = 600.0                            # hPa
# The pressures labelled on the diagram's axis (hPa).
PRESSURE_TICKS = (1000, 850, 700, 500, 400, 300, 250, 200, 150, 100, 70, 50, 30, 20, 10, 5, 3,
                  2, 1)
# The frame of the usual charts: 1050 to 100 hPa, -40 to 50 degrees C at 1050 hPa.
BOTTOM_PRESSURE = 1050.0
DEFAULT_TOP_PRESSURE = 100.0
DEFAULT_TEMPERATURE_RANGE = (-40.0, 50.0)
SINGLE_COLOURS = ("tab:red", "tab:green")  # temperature, dewpoint of one sounding
# Soundings overlaid: twenty colours told apart, then the same colours with other markers,
# so that no two soundings look alike.
OVERLAY_COLOURS = ("tab:red", "tab:blue", "tab:orange", "tab:purple", "tab:brown", "tab:olive",
                   "tab:cyan", "tab:pink", "black", "tab:gray", "navy", "lime", "darkred",
                   "gold", "magenta", "teal", "darkviolet", "deepskyblue", "salmon",
                   "darkgoldenrod")
OVERLAY_MARKERS = ("o", "s", "^", "D", "v", "P", "X", "*")
# Tropopauses of overlaid soundings: a short tick at the diagram's right edge each, where
# no profile runs at tropopause heights (the reported at the edge, the calculated just
# inside it), in the sounding's colour; of one sounding, a line across.
TROPOPAUSE_STYLES = {"reported": "-", "calculated": (0, (1, 1))}
TROPOPAUSE_TICKS = {"reported": (0.95, 1.0), "calculated": (0.885, 0.935)}
# The layout in inches: the diagram square (so that isotherms slant at 45 degrees),
# the barbs beside it in a column per sounding, the legend below.
DIAGRAM_INCHES, MARGIN_LEFT, MARGIN_RIGHT, GAP = 6.2, 0.8, 0.3, 0.1
TITLE_LINE_INCHES, ABOVE_DIAGRAM_INCHES, BELOW_DIAGRAM_INCHES = 0.22, 0.45, 0.75
BARB_COLUMN_INCHES, BARB_PANEL_MAX_INCHES = 0.45, 5.0
LEGEND_FONT_SIZE = 8


def barbs_inches(count):
    """The width of the barbs' panel for count soundings: a column each."""
    return min(0.5 + BARB_COLUMN_INCHES * count, BARB_PANEL_MAX_INCHES) if count > 1 else 0.95


def figure_size(count, title_lines=1):
    """(width, height) in inches of a figure for count soundings, before the legend is
    measured."""
    return (MARGIN_LEFT + DIAGRAM_INCHES + GAP + barbs_inches(count) + MARGIN_RIGHT,
            TITLE_LINE_INCHES * title_lines + ABOVE_DIAGRAM_INCHES + DIAGRAM_INCHES
            + BELOW_DIAGRAM_INCHES + 3.0)


def sounding_styles(count):
    """(colour, marker) of each of count overlaid soundings, no two alike."""
    colours, markers = len(OVERLAY_COLOURS), len(OVERLAY_MARKERS)
    if count > colours * markers:
        raise ValueError(f"at most {colours * markers} soundings can be told apart, not {count}")
    return [(OVERLAY_COLOURS[k % colours], OVERLAY_MARKERS[k // colours]) for k in range(count)]


def frame(top=None, temperature_range=None):
    """The diagram's frame: (bottom, top) pressures in hPa and (low, high) degrees C at the
    bottom, by default those of the usual charts. Raises ValueError for a frame that is none."""
    top = DEFAULT_TOP_PRESSURE if top is None else float(top)
    low, high = DEFAULT_TEMPERATURE_RANGE if temperature_range is None else temperature_range
    low, high = float(low), float(high)
    if not (math.isfinite(top) and 0 < top < BOTTOM_PRESSURE):
        raise ValueError(f"the top pressure must lie between 0 and {BOTTOM_PRESSURE:g} hPa, "
                         f"not {top:g}")
    if not (math.isfinite(low) and math.isfinite(high) and low < high):
        raise ValueError(f"the temperature range must run from a lower to a higher temperature, "
                         f"not {low:g} to {high:g}")
    return (BOTTOM_PRESSURE, top), (low, high)


def _draw_background(axes, bottom, top):
    """Dry adiabats, moist adiabats and mixing ratio lines, labelled where they leave the diagram."""
    pressures = np.geomspace(bottom, top, 80)
    for theta in DRY_ADIABATS_K:
        axes.plot(dry_adiabat(theta, pressures) - zero_celsius(), pressures, color="tab:brown",
                  linewidth=0.6, alpha=0.45, zorder=1)
    moist = moist_adiabat(MOIST_ADIABATS_C + zero_celsius(), pressures)
    for temperatures in moist:
        axes.plot(temperatures - zero_celsius(), pressures, color="tab:blue", linewidth=0.6,
                  linestyle=(0, (5, 3)), alpha=0.45, zorder=1)
    low = np.geomspace(bottom, max(top, MIXING_RATIO_TOP), 20)
    for w in MIXING_RATIOS:
        axes.plot(dewpoint_from_mixing_ratio(w, low) - zero_celsius(), low, color="tab:purple",
                  linewidth=0.7, linestyle=":", alpha=0.7, zorder=1)
        axes.text(float(dewpoint_from_mixing_ratio(w, low[-1])) - zero_celsius(), low[-1],
                  f"{w:g}", color="tab:purple", fontsize=7, ha="center", va="bottom",
                  clip_on=True, zorder=2)
    axes.axvline(0, color="darkcyan", linewidth=0.9, zorder=1)


def _thinned(pressures, bottom, top, count=40):
    """Indices of the levels to put barbs at: at least 1/count of the diagram's height apart."""
    gap = math.log(bottom / top) / count
    kept, last = [], None
    for i in np.argsort(-pressures):
        if last is None or math.log(last / pressures[i]) >= gap:
            kept.append(i)
            last = pressures[i]
    return np.array(kept, dtype=int)


def barb_length(column_points):
    """matplotlib's barb length (points) for barbs in a column column_points wide. A barb
    drawn with length L reaches up to about 0.54 L^2 points from its tip (its staff is L
    units of L/2 points, its flags 0.4 L units across): half a column less a point."""
    return max(2.0, min(6.0, math.sqrt(max(column_points / 2 - 1.5, 1.0) / 0.54)))


def _draw_barbs(axes, chosen, colours, bottom, top, panel_inches):
    """A column of barbs per sounding, each barb inside the panel: the barbs sized to their
    column, the levels a barb's reach from the panel's top and bottom."""
    width, height = panel_inches
    columns = len(chosen)
    length = barb_length(width * 72.0 / columns)
    reach = 0.54 * length * length + 1.0   # points
    span = math.log(bottom / top)
    margin = reach / (height * 72.0) * span  # in ln p
    for k, (s, colour) in enumerate(zip(chosen, colours)):
        p = s["pressure"]
        with np.errstate(invalid="ignore", divide="ignore"):
            keep = np.isfinite(p) & (p > 0) & np.isfinite(s["wind_direction"]) \
                & np.isfinite(s["wind_speed"]) & (s["wind_speed"] >= 0)
            keep &= (np.log(bottom / np.where(keep, p, 1.0)) >= margin) \
                & (np.log(np.where(keep, p, 1.0) / top) >= margin)
        if not keep.any():
            continue
        p, d, v = p[keep], s["wind_direction"][keep], s["wind_speed"][keep]
        chosen_levels = _thinned(p, bottom, top)
        u, v = wind_components(d[chosen_levels], v[chosen_levels])
        x = np.full(len(chosen_levels), (k + 0.5) / columns)
        barbs = axes.barbs(x, p[chosen_levels], u, v, color=colour, length=length,
                           linewidth=0.8, sizes={"emptybarb": 0.08})
        barbs.set_gid("barbs")
    axes.set_xlim(0, 1)
    axes.set_xticks([])
    axes.set_xlabel("wind (kt)\nbarb 10, flag 50", fontsize=9)
    axes.grid(True, axis="y", linewidth=0.4, alpha=0.5)
    axes.tick_params(axis="y", which="both", labelleft=False)


def skewt(granules, row=None, station=None, time=None, *, output=None, figure=None, top=None,
          temperature_range=None):
    """A skew-T/log-p diagram of soundings of the granules: xarray Datasets as
    open_granule or open_days give them, Granules of read_granule, or granule paths
    (opened with open_granule), one or a list.

    - ``row=N``: row N of one granule (row 0 when nothing else picks a sounding);
    - ``station=ID, time=T``: the station's launch nearest to T (a datetime or
      ``"YYYY-MM-DDTHH:MM"``, UTC) among the granules;
    - ``station=ID`` alone: all the station's soundings in the granules, overlaid,
      each in a colour of its own (after twenty colours, the colours again with
      other markers).

    The frame is that of the usual charts, 1050 to ``top`` hPa (default 100) and
    ``temperature_range`` (low, high) degrees C at 1050 hPa (default -40 to 50);
    what lies outside is cut off. Temperature is the granule's ``temperature``;
    the dewpoint is the one the ``water_vapor_mixing_ratio`` was made from; barbs
    show ``wind_direction`` and ``wind_speed`` in knots (half barb 5 kt, barb 10
    kt, flag 50 kt) in a column per sounding; ``reported_tropopause_pressure``
    (solid) and ``calculated_tropopause_pressure`` (dotted) are lines across for
    one sounding, short ticks at the right edge in the sounding's colour for
    several. The title gives the station, launch time and launch position.

    Draws on ``figure`` (a matplotlib Figure, its size kept) or a new one whose
    height fits the legend, writes it to ``output`` (a PNG) when given, and returns
    the figure. Raises SoundingSelectionError when the granules have no such
    sounding, ValueError for a frame that is none, and what open_granule raises for
    a path that it cannot open.
    """
    frame(top, temperature_range)  # a wrong frame fails before the granules are read
    chosen = soundings(granules, row=row, station=station, time=time)
    fit = figure is None
    if figure is None:
        from matplotlib.figure import Figure
        figure = Figure(figsize=figure_size(len(chosen), len(title_lines(chosen))), dpi=100)
    draw(figure, chosen, top=top, temperature_range=temperature_range, fit=fit)
    if output is not None:
        figure.savefig(output)
    return figure


def _legend_handles(chosen, styles):
    import matplotlib.lines as mlines

    single = len(chosen) == 1
    handles = []
    if not single:
        handles += [mlines.Line2D([], [], color=colour, marker=marker, markersize=4,
                                  linewidth=1.8, label=f"{sounding_label(s)} (row {s['row']})")
                    for s, (colour, marker) in zip(chosen, styles)]
        handles += [mlines.Line2D([], [], color="0.3", linestyle="-", linewidth=1.8,
                                  label="temperature (solid)"),
                    mlines.Line2D([], [], color="0.3", linestyle="--", linewidth=1.8,
                                  label="dewpoint, from water_vapor_mixing_ratio (dashed)")]
    for kind, name in TROPOPAUSE_VARIABLES:
        values = sorted({round(p) for s in chosen for p in s[f"tropopause_{kind}"]}, reverse=True)
        text = ": " + ", ".join(f"{p:g}" for p in values) + " hPa" if single and values else \
            (": none" if not values else "")
        where = "" if single else (", a tick at the right edge" if kind == "reported"
                                   else ", a tick just inside it")
        handles.append(mlines.Line2D([], [], color="black", linestyle=TROPOPAUSE_STYLES[kind],
                                     linewidth=1.4, label=f"tropopause ({name}){where}{text}"))
    handles += [
        mlines.Line2D([], [], color="tab:brown", linewidth=0.8, alpha=0.6,
                      label="dry adiabats (θ every 10 K)"),
        mlines.Line2D([], [], color="tab:blue", linewidth=0.8, linestyle=(0, (5, 3)), alpha=0.6,
                      label="moist pseudo-adiabats (every 4 °C at 1000 hPa)"),
        mlines.Line2D([], [], color="tab:purple", linewidth=0.9, linestyle=":",
                      label="saturation mixing ratio (g/kg)"),
        mlines.Line2D([], [], color="darkcyan", linewidth=0.9, label="0 °C isotherm"),
    ]
    return handles


def draw(figure, chosen, top=None, temperature_range=None, fit=False):
    """Draws the soundings (from soundings()) on the figure in the frame of :func:`frame`;
    with fit, sets the figure's height to hold the legend. Returns the skewed axes."""
    import matplotlib.ticker as mticker

    (bottom, top), (low, high) = frame(top, temperature_range)
    projection = _register_projection()
    single = len(chosen) == 1
    styles = [(None, "o")] if single else sounding_styles(len(chosen))
    title = title_lines(chosen)
    width, height = figure.get_size_inches()
    wind_inches = barbs_inches(len(chosen))
    above = TITLE_LINE_INCHES * len(title) + ABOVE_DIAGRAM_INCHES
    side = max(1.0, min(DIAGRAM_INCHES, width - MARGIN_LEFT - GAP - wind_inches - MARGIN_RIGHT,
                        height - above - BELOW_DIAGRAM_INCHES - 0.5))
    axes = figure.add_axes([0, 0, 1, 1], projection=projection)
    wind = figure.add_axes([0, 0, 1, 1], sharey=axes)

    def place(height):
        base = height - above - side
        axes.set_position([MARGIN_LEFT / width, base / height, side / width, side / height])
        wind.set_position([(MARGIN_LEFT + side + GAP) / width, base / height,
                           wind_inches / width, side / height])
        return (MARGIN_LEFT - 0.1) / width, (base - BELOW_DIAGRAM_INCHES) / height

    place(height)
    axes.set_yscale("log")
    axes.set_ylim(bottom, top)
    axes.set_xlim(low, high)
    ticks = [p for p in PRESSURE_TICKS if top <= p <= bottom]
    axes.yaxis.set_major_locator(mticker.FixedLocator(ticks))
    axes.yaxis.set_major_formatter(mticker.FixedFormatter([str(p) for p in ticks]))
    axes.yaxis.set_minor_locator(mticker.NullLocator())
    axes.xaxis.set_major_locator(mticker.MultipleLocator(10))
    axes.tick_params(axis="x", labeltop=True, labelsize=8)
    axes.grid(True, linewidth=0.5, alpha=0.5)
    axes.set_xlabel("temperature (°C, along the slanting isotherms)")
    axes.set_ylabel("pressure (hPa, log scale)")
    _draw_background(axes, bottom, top)

    for s, (colour, marker) in zip(chosen, styles):
        t_colour, td_colour = SINGLE_COLOURS if single else (colour, colour)
        for key, line_colour, style, label in (
                ("temperature", t_colour, "-", "temperature (from temperature)"),
                ("dewpoint", td_colour, "-" if single else "--",
                 "dewpoint (from water_vapor_mixing_ratio)")):
            keep = np.isfinite(s[key]) & np.isfinite(s["pressure"]) & (s["pressure"] > 0)
            line, = axes.plot(s[key][keep] - zero_celsius(), s["pressure"][keep], color=line_colour,
                              linestyle=style, linewidth=1.8 if single else 1.4, marker=marker,
                              markersize=2 if single else 3, zorder=4)
            line.set_gid(key)
            if single:
                line.set_label(f"{label}: {np.count_nonzero(keep)} levels")
        for kind, _ in TROPOPAUSE_VARIABLES:
            for p in s[f"tropopause_{kind}"]:
                if not top <= p <= bottom:
                    continue
                if single:
                    mark = axes.axhline(p, color="black", linestyle=TROPOPAUSE_STYLES[kind],
                                        linewidth=1.2, zorder=3)
                else:
                    mark, = axes.plot(TROPOPAUSE_TICKS[kind], [p, p], color=colour,
                                      linestyle=TROPOPAUSE_STYLES[kind], linewidth=2.2,
                                      solid_capstyle="butt", transform=axes.get_yaxis_transform(),
                                      zorder=5)
                mark.set_gid(f"tropopause_{kind}")

    handles = [line for line in axes.lines if line.get_gid() in ("temperature", "dewpoint")
               and not line.get_label().startswith("_")] + _legend_handles(chosen, styles)
    wind_colours = [SINGLE_COLOURS[0]] if single else [colour for colour, _ in styles]
    _draw_barbs(wind, chosen, wind_colours, bottom, top, (wind_inches, side))
    wind.set_ylim(bottom, top)
    axes.set_title("\n".join(title), loc="left", fontsize=11)

    # The legend below the diagram in as many columns as the width holds, the figure as
    # high as it needs (when it is ours).
    room = (width - MARGIN_LEFT) * figure.dpi
    legend = None
    for columns in range(1 if single else 4, 0, -1):
        if legend is not None:
            legend.remove()
        legend = figure.legend(handles=handles, loc="upper left", ncol=columns,
                               fontsize=LEGEND_FONT_SIZE, frameon=False, borderaxespad=0)
        legend.set_bbox_to_anchor(place(height), transform=figure.transFigure)
        if legend.get_window_extent().width <= room:
            break
    if fit:
        needed = above + side + BELOW_DIAGRAM_INCHES + legend.get_window_extent().height / figure.dpi \
            + 0.2
        height = needed
        figure.set_size_inches(width, height)
        legend.set_bbox_to_anchor(place(height), transform=figure.transFigure)
    return axes
