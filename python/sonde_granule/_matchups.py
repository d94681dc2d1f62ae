"""matchups: the soundings of an archive near a satellite track, found by sonde-match,
with every variable of each matched sounding."""

import os
import shutil
import subprocess
import tempfile

import numpy as np
import pandas as pd
import xarray as xr

from ._reader import DAY, GRANULE_NAME, ROW, ROW_DIMENSION, open_paths

MATCH_DIMENSION = "match"
# The names a track's columns go by.
TRACK_COLUMNS = {
    "time": ("time", "datetime", "obs_time"),
    "latitude": ("latitude", "lat"),
    "longitude": ("longitude", "lon", "long"),
}
# What sonde-match says of each match besides the sounding, kept as variables.
MATCH_COLUMNS = {
    "track_index": "index of the observation in the track, from 0",
    "distance_km": "great-circle distance from the observation to the sounding",
    "time_difference_minutes": "launch time of the sounding minus time of the observation",
}
MATCH_UNITS = {"track_index": "1", "distance_km": "km", "time_difference_minutes": "minutes"}


def _track_column(frame, role):
    found = [name for name in frame.columns if str(name).strip().lower() in TRACK_COLUMNS[role]]
    if len(found) != 1:
        raise ValueError(
            f"the track needs one {role} column ({' or '.join(TRACK_COLUMNS[role])}); "
            f"its columns are {', '.join(map(str, frame.columns))}")
    return found[0]


def _observations(track):
    """The track as a DataFrame of observations, with its time, latitude and longitude
    columns as UTC times and numbers, and the names of those three columns."""
    if isinstance(track, pd.DataFrame):
        frame = track.reset_index(drop=True)
    else:
        frame = pd.read_csv(track)
        unnamed = [name for name in frame.columns if str(name).startswith("Unnamed: ")]
        frame = frame.rename(columns={name: f"track_column_{list(frame.columns).index(name) + 1}"
                                      for name in unnamed})
    columns = {role: _track_column(frame, role) for role in TRACK_COLUMNS}
    times = pd.to_datetime(frame[columns["time"]], utc=True, errors="coerce")
    positions = {role: pd.to_numeric(frame[columns[role]], errors="coerce").astype(np.float64)
                 for role in ("latitude", "longitude")}
    for role, values in (("time", times), *positions.items()):
        bad = np.flatnonzero(pd.isna(values).to_numpy())
        if bad.size:
            raise ValueError(f"observation {bad[0]} of the track has no valid {role}: "
                             f"{frame[columns[role]].iloc[bad[0]]!r}")
    return frame, columns, times, positions


def _time_text(time):
    """An observation time as sonde-match reads it: whole seconds as YYYY-MM-DDTHH:MM:SSZ."""
    if time.microsecond or time.nanosecond:
        return time.strftime("%Y-%m-%dT%H:%M:%S.%f").rstrip("0") + "Z"
    return time.strftime("%Y-%m-%dT%H:%M:%SZ")


def _write_track(path, times, positions):
    with open(path, "w", encoding="utf-8") as out:
        out.write("time,latitude,longitude\n")
        for time, latitude, longitude in zip(times, positions["latitude"], positions["longitude"]):
            out.write(f"{_time_text(time)},{latitude!r},{longitude!r}\n")


def _run_match(program, archive, track_path, output, radius_km, window_minutes, max_per_point):
    command = [program, "--archive", os.fspath(archive), "--track", track_path,
               "--radius-km", repr(float(radius_km)), "--window-minutes", repr(float(window_minutes)),
               "--format", "csv", "--output", output]
    if max_per_point is not None:
        command += ["--max-per-point", str(int(max_per_point))]
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"{os.path.basename(program)} ended with status {run.returncode}: "
                           + run.stderr.strip())


def _observation_variables(frame, columns, times, positions, track_index, taken):
    """The observation of each match: observation_time, _latitude, _longitude, then the
    track's other columns under their own names (observation_NAME where a name is taken)."""
    out = {
        "observation_time": (times.dt.tz_convert("UTC").dt.tz_localize(None).to_numpy("datetime64[ns]"),
                             {"long_name": "time of the observation"}),
        "observation_latitude": (positions["latitude"].to_numpy(),
                                 {"long_name": "latitude of the observation", "units": "degrees_north"}),
        "observation_longitude": (positions["longitude"].to_numpy(),
                                  {"long_name": "longitude of the observation", "units": "degrees_east"}),
    }
    for name in frame.columns:
        if name in columns.values():
            continue
        key = str(name)
        if key in taken or key in out:
            key = f"observation_{key}"
        out[key] = (frame[name].to_numpy(), {})
    return {key: xr.Variable((MATCH_DIMENSION,), values[track_index], attrs)
            for key, (values, attrs) in out.items()}


def matchups(archive, track, radius_km, window_minutes, max_per_point=None, *, sonde_match=None):
    """The soundings of an archive of granules near the observations of a track, as an
    xarray.Dataset with one entry per match (dimension ``match``).

    ``archive`` is the directory of day directories (``ARCHIVE/yyyymmdd/sonde.nc``
    and ``Collocation_Info.nc``) that sonde-match searches. ``track`` is a pandas
    DataFrame or a CSV file with a time column (``time``, ``datetime`` or
    ``obs_time``: ISO 8601 text or datetimes, UTC where no zone is given), a
    latitude column (``latitude``, ``lat``) and a longitude column (``longitude``,
    ``lon``, ``long``), in any order, and any other columns. ``radius_km``,
    ``window_minutes`` and ``max_per_point`` are sonde-match's ``--radius-km``,
    ``--window-minutes`` and ``--max-per-point``. sonde-match is the program on
    PATH, or the one named by ``sonde_match``.

    Each match, in sonde-match's order (by observation, then distance), holds:

    - ``track_index`` (the observation's position in the track, from 0),
      ``distance_km`` and ``time_difference_minutes`` (launch minus observation);
    - ``observation_time``, ``observation_latitude``, ``observation_longitude``
      and the track's other columns under their own names (``observation_NAME``
      where a sounding's variable has the name already);
    - every variable of the matched sounding, profiles included, with its
      coordinates ``launch_time``, ``latitude``, ``longitude``, ``day`` and
      ``row``, as :func:`open_granule` gives them (missing values masked, CF
      attributes), read lazily: dask arrays, read from the granules when
      computed.

    When nothing matches, the dataset has no entry and only the match and
    observation variables. A failure of sonde-match raises RuntimeError with its
    message.
    """
    program = os.fspath(sonde_match) if sonde_match is not None else shutil.which("sonde-match")
    if program is None:
        raise FileNotFoundError("sonde-match is not on PATH: install the sonde-granule package or "
                                "give the program as sonde_match=")
    frame, columns, times, positions = _observations(track)
    with tempfile.TemporaryDirectory(prefix="sonde-matchups.") as work:
        track_path = os.path.join(work, "track.csv")
        output = os.path.join(work, "matches.csv")
        _write_track(track_path, times, positions)
        _run_match(program, archive, track_path, output, radius_km, window_minutes, max_per_point)
        found = pd.read_csv(output, dtype={"station_id": str}, keep_default_na=False)
    track_index = found["track_index"].to_numpy(dtype=np.int64)
    match_variables = {
        name: xr.Variable((MATCH_DIMENSION,), found[name].to_numpy(),
                          {"long_name": text, "units": MATCH_UNITS[name]})
        for name, text in MATCH_COLUMNS.items()}
    if found.empty:
        soundings = xr.Dataset()
    else:
        days = sorted(set(found[DAY].tolist()))
        paths = [os.path.join(os.fspath(archive), f"{day:08d}", GRANULE_NAME) for day in days]
        granules = open_paths(paths, {})
        # Each day's rows follow the rows of the days before it.
        starts = np.searchsorted(granules[DAY].values, days)
        at = starts[np.searchsorted(days, found[DAY].to_numpy())] + found[ROW].to_numpy()
        # Taken in file order, one chunk per variable, then put in the order of the matches.
        order = np.argsort(at, kind="stable")
        taken = granules.isel({ROW_DIMENSION: at[order]}).chunk({ROW_DIMENSION: -1})
        soundings = taken.isel({ROW_DIMENSION: np.argsort(order, kind="stable")})
        soundings = soundings.rename_dims({ROW_DIMENSION: MATCH_DIMENSION})
    taken = set(soundings.variables) | set(match_variables)
    observations = _observation_variables(frame, columns, times, positions, track_index, taken)
    return soundings.assign({**match_variables, **observations})
