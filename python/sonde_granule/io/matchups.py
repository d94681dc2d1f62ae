"""matchups: the soundings of an archive near a satellite track, found by sonde-match,
with every variable of each matched sounding."""

import datetime
import os
import re
import shutil
import subprocess
import tempfile
import uuid
import warnings

import numpy as np
import pandas as pd
import xarray as xr

from . import table
from ..calc.interpolation import LEVEL_DIMENSION, pressure_coordinate, to_pressure_levels
from .backend import DAY, ROW, SondeGranuleBackendEntrypoint
from .days import granule_of
from .errors import NotAGranuleError, UnreadableDaysWarning

MATCH_DIMENSION = "match"
# The names a track's columns go by.
TRACK_COLUMNS = {
    "time": ("time", "datetime", "obs_time"),
    "latitude": ("latitude", "lat"),
    "longitude": ("longitude", "lon", "long"),
}
# sonde-match's modes of keeping a sounding's matches.
PER_SOUNDING = ("all", "nearest")
# sonde-match's status when it wrote the other days' matches but left out days it
# could not read, and how it names each of them on standard error.
DAYS_LEFT_OUT = 3
LEFT_OUT = re.compile(r"^sonde-match: (?:.*/)?(\d{8}): unreadable, its soundings are left out: (.*)$",
                      re.M)
# A track as sonde-match's --track-format binary reads it: one record an observation.
BINARY_TRACK = np.dtype([("time", "<i8"), ("latitude", "<f8"), ("longitude", "<f8")])


def _output():
    """sonde-match's columns, as the table describes them: its fixed columns, the
    columns of the position matched at (with at_pressure), and each one's role
    (match, sounding, observation, position), type, long_name and units."""
    return table.match_output()


def _role(role, with_positions=False):
    output = _output()
    names = output["columns"] + (output["position_columns"] if with_positions else [])
    return [name for name in names if output["descriptions"][name]["role"] == role]


def _attributes(name):
    described = _output()["descriptions"][name]
    return {"long_name": described["long_name"],
            **({"units": described["units"]} if described["units"] else {})}


def _column_values(found, name):
    """A column of sonde-match's output as its type says: times as datetime64[ns]."""
    kind = _output()["descriptions"][name]["type"]
    if kind == "time":
        return _utc_times(found[name])
    if kind == "text":
        return found[name].to_numpy(dtype=object)
    return found[name].to_numpy(np.int64 if kind == "integer" else np.float64)


def _track_column(frame, role):
    found = [name for name in frame.columns if str(name).strip().lower() in TRACK_COLUMNS[role]]
    if len(found) != 1:
        raise ValueError(
            f"the track needs one {role} column ({' or '.join(TRACK_COLUMNS[role])}); "
            f"its columns are {', '.join(map(str, frame.columns))}")
    return found[0]


def _utc(column):
    """A column of times as datetime64[ns] in UTC, without a zone (NaT where it holds
    no time): datetimes without a zone are UTC already, text is parsed."""
    if pd.api.types.is_datetime64_dtype(column.dtype):
        return column.to_numpy("datetime64[ns]")
    if isinstance(column.dtype, pd.DatetimeTZDtype) and column.dtype.unit == "ns":
        # Held as nanoseconds since 1970 UTC whatever the zone: taken without a copy.
        return column.array.asi8.view("datetime64[ns]")
    if isinstance(column.dtype, pd.DatetimeTZDtype):
        return column.dt.tz_convert("UTC").dt.tz_localize(None).to_numpy("datetime64[ns]")
    parsed = pd.to_datetime(column, utc=True, errors="coerce")
    return parsed.dt.tz_localize(None).to_numpy("datetime64[ns]")


def _observations(track):
    """The track as a DataFrame of observations, the times of its observations
    (datetime64[ns], UTC), their latitudes and longitudes (float64 arrays), and the
    names of those three columns."""
    frame = track.reset_index(drop=True)
    columns = {role: _track_column(frame, role) for role in TRACK_COLUMNS}
    times = _utc(frame[columns["time"]])
    positions = {role: pd.to_numeric(frame[columns[role]], errors="coerce").to_numpy(np.float64)
                 for role in ("latitude", "longitude")}
    for role, values in (("time", times), *positions.items()):
        bad = np.flatnonzero(np.isnat(values) if role == "time" else np.isnan(values))
        if bad.size:
            raise ValueError(f"observation {bad[0]} of the track has no valid {role}: "
                             f"{frame[columns[role]].iloc[bad[0]]!r}")
    return frame, columns, times, positions


def _track_file_columns(path):
    """The column names of a track file's header, as sonde-match names them (an unnamed
    one as track_column_N), and which of them are the time, latitude and longitude."""
    names = list(pd.read_csv(path, nrows=0, encoding="utf-8-sig").columns)
    names = [f"track_column_{i + 1}" if str(name).startswith("Unnamed: ") else name
             for i, name in enumerate(names)]
    frame = pd.DataFrame(columns=names)
    return names, {role: _track_column(frame, role) for role in TRACK_COLUMNS}


def _write_track(path, times, positions):
    """The observations as sonde-match's binary track: times as nanoseconds since
    1970-01-01 UTC, latitudes and longitudes as the doubles they are, without text."""
    records = np.empty(len(times), dtype=BINARY_TRACK)
    records["time"] = times.view(np.int64)
    records["latitude"] = positions["latitude"]
    records["longitude"] = positions["longitude"]
    records.tofile(path)


def _run_match(program, archive, track_path, output, radius_km, window_minutes, options):
    """Runs sonde-match; returns the days it left out as unreadable: {yyyymmdd: why}."""
    command = [program, "--archive", os.fspath(archive), "--track", track_path,
               "--radius-km", repr(float(radius_km)), "--window-minutes", repr(float(window_minutes)),
               "--format", "csv", "--output", output, *options]
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         errors="replace")
    if run.returncode not in (0, DAYS_LEFT_OUT):
        raise RuntimeError(f"{os.path.basename(program)} ended with status {run.returncode}: "
                           + run.stderr.strip())
    # The days sonde-match left out, and why.
    return {int(day): why for day, why in LEFT_OUT.findall(run.stderr)}


def _match_options(max_per_point, per_sounding, at_pressure):
    options = []
    if max_per_point is not None:
        options += ["--max-per-point", str(int(max_per_point))]
    if per_sounding not in PER_SOUNDING:
        raise ValueError(f"per_sounding is {' or '.join(map(repr, PER_SOUNDING))}, not {per_sounding!r}")
    if per_sounding != "all":
        options += ["--per-sounding", per_sounding]
    if at_pressure is not None:
        options += ["--at-pressure", repr(float(at_pressure))]
    return options


def _utc_times(text):
    """Times as sonde-match writes them (YYYY-MM-DDTHH:MM:SS[.f]Z) as datetime64[ns]."""
    return pd.to_datetime(text, utc=True).dt.tz_localize(None).to_numpy("datetime64[ns]")


def _observation_variables(values, others, taken):
    """The observation of each match: observation_time, _latitude, _longitude (values,
    by name), then the track's other columns (others: name and values, in their
    order) under their own names, observation_NAME where a name is taken."""
    out = {name: (values[name], _attributes(name)) for name in _role("observation")}
    for name, column in others:
        key = str(name)
        if key in taken or key in out:
            key = f"observation_{key}"
        out[key] = (column, {})
    return {key: xr.Variable((MATCH_DIMENSION,), column, attrs)
            for key, (column, attrs) in out.items()}


def _from_frame(frame, columns, times, positions, track_index):
    """The observation values of each match, taken from the track's DataFrame."""
    # sonde-match's observation columns are the track's time, latitude and longitude.
    taken = {"time": times, **positions}
    values = {name: taken[role][track_index]
              for name, role in zip(_role("observation"), TRACK_COLUMNS, strict=True)}
    others = [(name, frame[name].to_numpy()[track_index]) for name in frame.columns
              if name not in columns.values()]
    return values, others


def _from_output(found, names, columns, first_extra):
    """The observation values of each match as sonde-match wrote them: its columns from
    first_extra on are the track's other columns, in the track's order."""
    values = {name: _column_values(found, name) for name in _role("observation")}
    other_names = [name for name in names if name not in columns.values()]
    written = list(found.columns[first_extra:])
    others = [(name, found[column].to_numpy()) for name, column in zip(other_names, written)]
    return values, others


def _same(a, b):
    try:
        return bool(np.all(np.asarray(a) == np.asarray(b))) and np.shape(a) == np.shape(b)
    except (TypeError, ValueError):
        return False


def _gathered(parts, at):
    """The rows at of the concatenated parts (lazily indexed variables), read now."""
    return np.concatenate([np.asarray(part.values) for part in parts], axis=0)[at]


def _open_matched_days(archive, found, left_out):
    """The granule of each day that holds a match, opened lazily: (days, granules).
    A day whose granule cannot be opened is added to left_out ({yyyymmdd: why})."""
    days, granules = [], []
    try:
        for day in sorted(set(found[DAY].tolist())):
            path = granule_of(archive, datetime.date(day // 10000, day // 100 % 100, day % 100))
            try:
                granules.append(xr.open_dataset(path, engine=SondeGranuleBackendEntrypoint))
            except (NotAGranuleError, OSError) as error:
                left_out[day] = str(error)
                continue
            days.append(day)
    except BaseException:
        for granule in granules:
            granule.close()
        raise
    return days, granules


def _soundings(found, days, granules):
    """Every variable of each matched sounding, in the order of the matches: each
    variable one dask array that reads only the matched rows of each day's granule
    when computed; the coordinates read at once. days and granules: the matched
    days' granules, opened."""
    if found.empty:
        return xr.Dataset()
    import dask  # python3-dask, needed only once something matched
    import dask.array

    match_days, match_rows = found[DAY].to_numpy(), found[ROW].to_numpy()
    # Each day's matched rows (ascending, once each), one part after another; at:
    # the place of each match in that concatenation.
    parts, at, offset = [], np.empty(len(found), dtype=np.int64), 0
    for day, granule in zip(days, granules):
        here = match_days == day
        rows = np.unique(match_rows[here])
        at[here] = offset + np.searchsorted(rows, match_rows[here])
        parts.append({name: variable[{table.row_dimension(): rows}]
                      for name, variable in granule.variables.items()
                      if table.row_dimension() in variable.dims})
        offset += rows.size
    first = granules[0]
    out = {}
    for name, variable in first.variables.items():
        if table.row_dimension() not in variable.dims:
            out[name] = variable
            continue
        pieces = [part[name] for part in parts]
        dims = tuple(MATCH_DIMENSION if d == table.row_dimension() else d for d in variable.dims)
        if name in first.coords:
            data = _gathered(pieces, at)
        else:
            shape = (len(found),) + variable.shape[1:]
            key = f"matchups-{name}-{uuid.uuid4().hex}"
            data = dask.array.from_delayed(
                dask.delayed(_gathered)(pieces, at, dask_key_name=f"{key}-read"), shape,
                dtype=variable.dtype, name=key)
        out[name] = xr.Variable(dims, data, variable.attrs, variable.encoding)
    # Global attributes that differ from day to day are dropped.
    attrs = {key: value for key, value in first.attrs.items()
             if all(_same(value, g.attrs.get(key)) for g in granules[1:])}
    soundings = xr.Dataset({k: v for k, v in out.items() if k not in first.coords}, attrs=attrs)
    # The coordinates without an index of their own: the matches are indexed by
    # their number alone (xarray aligns objects only along one index a dimension).
    soundings = soundings.assign_coords({k: out[k] for k in first.coords})

    def close():
        for granule in granules:
            granule.close()

    soundings.set_close(close)
    return soundings


def _on_pressure_levels(soundings, pressure_levels, keep_impossible, drop_flagged):
    """The soundings with their level variables interpolated onto pressure_levels."""
    if LEVEL_DIMENSION not in soundings.dims:
        return soundings.assign_coords(pressure=pressure_coordinate(pressure_levels))
    on_levels = to_pressure_levels(soundings, pressure_levels, keep_impossible=keep_impossible,
                                   drop_flagged=drop_flagged)
    rest = soundings.drop_vars([name for name, v in soundings.variables.items()
                                if LEVEL_DIMENSION in v.dims])
    return xr.merge([rest, on_levels], combine_attrs="override")


def matchups(archive, track, radius_km, window_minutes, max_per_point=None, *, per_sounding="all",
             at_pressure=None, pressure_levels=None, keep_impossible=False, drop_flagged=None,
             sonde_match=None):
    """The soundings of an archive of granules near the observations of a track, as an
    xarray.Dataset with one entry per match (dimension ``match``).

    ``archive`` is the directory of day directories (``ARCHIVE/yyyymmdd/sonde.nc``
    and ``Collocation_Info.nc``) that sonde-match searches. ``track`` is a pandas
    DataFrame or a CSV file with a time column (``time``, ``datetime`` or
    ``obs_time``: ISO 8601 text or datetimes, UTC where no zone is given), a
    latitude column (``latitude``, ``lat``) and a longitude column (``longitude``,
    ``lon``, ``long``), in any order, and any other columns. ``radius_km``,
    ``window_minutes``, ``max_per_point``, ``per_sounding`` (``"all"`` or
    ``"nearest"``) and ``at_pressure`` (hPa) are sonde-match's ``--radius-km``,
    ``--window-minutes``, ``--max-per-point``, ``--per-sounding`` and
    ``--at-pressure``. sonde-match is the program on PATH, or the one named by
    ``sonde_match``.

    The search is sonde-match's own: a track file is given to it as it is, a
    DataFrame's times and positions as binary records (``--track-format
    binary``); only the matches it writes are read back, so memory follows the
    matches, not the track.

    Each match, in sonde-match's order (by observation, then distance), holds:

    - ``match``, its number from 0: the dimension's coordinate, unique, by
      which xarray aligns match-ups;
    - ``track_index`` (the observation's position in the track, from 0),
      ``distance_km`` and ``time_difference_minutes`` (the sounding minus the
      observation);
    - with ``at_pressure``, where the sounding was matched: ``position``
      (``"drift"``: the balloon at that pressure, ``"launch"``: its launch
      point standing in), ``position_time``, ``position_latitude`` and
      ``position_longitude``;
    - ``observation_time``, ``observation_latitude``, ``observation_longitude``
      and the track's other columns under their own names (``observation_NAME``
      where a sounding's variable has the name already); from a track file, as
      pandas reads sonde-match's output (a column's type from the matched
      observations' values);
    - every variable of the matched sounding, profiles included, with its
      coordinates ``launch_time`` (datetime64, without an index of its own:
      ``set_xindex("launch_time")`` before ``.sel(launch_time=...)``),
      ``latitude``, ``longitude``, ``day`` and ``row``, as
      :func:`open_granule` gives them (missing values masked, CF
      attributes), read lazily: dask arrays, read from the granules when
      computed. With ``pressure_levels`` (hPa, the observation's pressure
      grid), every level variable is instead on that grid, dimensions
      (``match``, ``pressure``), put there by :func:`to_pressure_levels`
      (each variable by its kind, never extrapolated), whose
      ``keep_impossible`` and ``drop_flagged`` these keywords are.

    When nothing matches, the dataset has no entry and only the match and
    observation variables. A failure of sonde-match raises RuntimeError with its
    message. A day whose files cannot be read (sonde-match leaves it out, or its
    granule does not open here) never stops the others: the other days'
    matches are returned, one :class:`UnreadableDaysWarning` names each such
    day and why (its ``days``: yyyymmdd numbers), and the dataset's attribute
    ``unreadable_days`` lists them (absent when every day was read).
    """
    program = os.fspath(sonde_match) if sonde_match is not None else shutil.which("sonde-match")
    if program is None:
        raise FileNotFoundError("sonde-match is not on PATH: install the sonde-granule package or "
                                "give the program as sonde_match=")
    options = _match_options(max_per_point, per_sounding, at_pressure)
    if pressure_levels is not None:
        pressure_levels = np.asarray(pressure_levels, dtype=np.float64).ravel()
        if pressure_levels.size == 0 or not np.all(np.isfinite(pressure_levels) & (pressure_levels > 0)):
            raise ValueError("pressure_levels must be one or more pressures (hPa) above 0")
    from_frame = isinstance(track, pd.DataFrame)
    with tempfile.TemporaryDirectory(prefix="sonde-matchups.") as work:
        output = os.path.join(work, "matches.csv")
        if from_frame:
            frame, columns, times, positions = _observations(track)
            track_path = os.path.join(work, "track.bin")
            _write_track(track_path, times, positions)
            options = [*options, "--track-format", "binary"]
        else:
            track_path = os.fspath(track)
            names, columns = _track_file_columns(track_path)
        left_out = _run_match(program, archive, track_path, output, radius_km, window_minutes,
                              options)
        header = list(pd.read_csv(output, nrows=0).columns)
        first_extra = len(_output()["columns"])
        if at_pressure is not None:
            first_extra += len(_output()["position_columns"])
        # Empty fields of the track's columns are missing; a blank station id is "".
        # Numbers are read back as the very doubles sonde-match wrote.
        texts = {name: str for name in _output()["columns"]
                 if _output()["descriptions"][name]["type"] == "text"}
        found = pd.read_csv(output, dtype=texts, keep_default_na=False,
                            na_values={name: [""] for name in header[first_extra:]},
                            float_precision="round_trip")
    days, granules = _open_matched_days(archive, found, left_out)
    if left_out:
        # Only the matches of the days read are returned.
        found = found[found[DAY].isin(days)].reset_index(drop=True)
        listed = "; ".join(f"{day}: {why}" for day, why in sorted(left_out.items()))
        warnings.warn(UnreadableDaysWarning(
            f"match-ups leave out {len(left_out)} unreadable "
            f"{'day' if len(left_out) == 1 else 'days'}, the other days' matches are returned: "
            f"{listed}", sorted(left_out)), stacklevel=2)
    # The observation's index in the track: the match's integer column.
    track_index, = [found[name].to_numpy(dtype=np.int64) for name in _role("match")
                    if _output()["descriptions"][name]["type"] == "integer"]
    # What sonde-match says of each match besides the sounding, and with at_pressure
    # where each sounding was matched, kept as variables.
    kept = _role("match") + (_role("position", with_positions=True) if at_pressure is not None else [])
    match_variables = {name: xr.Variable((MATCH_DIMENSION,), _column_values(found, name),
                                         _attributes(name))
                       for name in kept}
    soundings = _soundings(found, days, granules)
    if pressure_levels is not None:
        soundings = _on_pressure_levels(soundings, pressure_levels, keep_impossible, drop_flagged)
    if from_frame:
        values, others = _from_frame(frame, columns, times, positions, track_index)
    else:
        values, others = _from_output(found, names, columns, first_extra)
    taken = set(soundings.variables) | set(match_variables) | {MATCH_DIMENSION}
    observations = _observation_variables(values, others, taken)
    out = soundings.assign({**match_variables, **observations})
    # Each match numbered, from 0: a unique index along the matches.
    out = out.assign_coords({MATCH_DIMENSION: (MATCH_DIMENSION, np.arange(len(found), dtype=np.int64),
                                               {"long_name": "match number, from 0"})})
    if left_out:
        out.attrs["unreadable_days"] = np.array(sorted(left_out), dtype=np.int32)
    return out
