"""Opening days: a granule, or the granules of a range of days, as xarray Datasets.

Every program and function of the package that reads granules opens them
through this layer (or :func:`.granule.read_granule`, its fast path for whole
arrays): the pair lock, the journal check, the file's identity, the masking
and the decoding of text are done here once.
"""

import datetime
import numbers
import os
import re
import warnings

from . import table
from .errors import MissingDaysWarning

# Names of days are light: xarray, pandas and the engine are imported by the
# functions that open granules, so that the state of a day needs none of them.
_YYYYMMDD = re.compile(r"[0-9]{8}")
# The years a day may have: four digits, as the names of day directories hold them.
FIRST_YEAR, LAST_YEAR = 1000, 9999


def _within_years(day, given):
    if not FIRST_YEAR <= day.year <= LAST_YEAR:
        raise ValueError(f"{given}: the year {day.year} is outside {FIRST_YEAR} to {LAST_YEAR}")
    return day


def parse_yyyymmdd(text):
    """The date of a text of exactly eight digits yyyymmdd that the calendar knows,
    of a year from 1000 to 9999, else ValueError (a directory name, a status
    file's value)."""
    if not _YYYYMMDD.fullmatch(text):
        raise ValueError(f"{text}: not a day (yyyymmdd)")
    try:
        day = datetime.datetime.strptime(text, "%Y%m%d").date()
    except ValueError:
        raise ValueError(f"{text}: not a day (yyyymmdd)") from None
    return _within_years(day, text)


def parse_day(value):
    """A day given as yyyymmdd (int or text), an ISO date text, a datetime.date or a
    numpy/pandas date, as a datetime.date; ValueError for anything else and for
    a year outside 1000 to 9999."""
    if isinstance(value, (numbers.Integral, str)):
        text = str(value).strip()
        for form in ("%Y%m%d", "%Y-%m-%d"):
            try:
                day = datetime.datetime.strptime(text, form).date()
            except ValueError:
                continue
            return _within_years(day, text)
        raise ValueError(f"{value!r} is not a day: give it as YYYYMMDD or YYYY-MM-DD")
    if isinstance(value, datetime.datetime):
        return _within_years(value.date(), value)
    if isinstance(value, datetime.date):
        return _within_years(value, value)
    import pandas as pd

    return _within_years(pd.Timestamp(value).date(), value)


def day_text(day):
    """A day as yyyymmdd, four digits of year always."""
    return f"{day.year:04d}{day.month:02d}{day.day:02d}"


def days_between(first, last, within=None):
    """The days from first to last, both included, one at a time. With ``within``
    (an output tree or archive of day directories): only the days of that range
    that have an entry there named yyyymmdd, in order, from one listing of the
    directory, so a range of centuries costs what exists."""
    if within is not None:
        yield from day_entries(within, first, last)
        return
    day = first
    while day <= last:
        yield day
        if day == datetime.date.max:
            return
        day += datetime.timedelta(days=1)


def day_entries(out_dir, first=None, last=None):
    """The days, in order, that have an entry in out_dir named yyyymmdd (a day
    directory, or anything else in its place) from first to last (None: no
    bound); names that are no day of years 1000 to 9999 are not days."""
    found = []
    with os.scandir(os.fspath(out_dir)) as entries:
        for entry in entries:
            if not _YYYYMMDD.fullmatch(entry.name):
                continue
            try:
                day = parse_yyyymmdd(entry.name)
            except ValueError:
                continue
            if (first is None or day >= first) and (last is None or day <= last):
                found.append(day)
    return sorted(found)


def missing_runs(present, first, last):
    """The runs (start, end, number of days) of the days from first to last that are
    not in present (dates, in order): as many runs as there are present days, at
    most, whatever the span."""
    runs = []
    start = first
    for day in present:
        if day < first or day > last:
            continue
        if day > start:
            end = day - datetime.timedelta(days=1)
            runs.append((start, end, (end - start).days + 1))
        if day == datetime.date.max:
            return runs
        start = day + datetime.timedelta(days=1)
    if start <= last:
        runs.append((start, last, (last - start).days + 1))
    return runs


# A run of missing days longer than this is named by its ends and its length, not
# day by day.
LISTED_RUN = 31


def runs_text(runs):
    """Missing days for people: each day of a short run, a long one as "A to B (N days)"."""
    words = []
    for start, end, count in runs:
        if count <= LISTED_RUN:
            words.extend(day_text(start + datetime.timedelta(days=k)) for k in range(count))
        else:
            words.append(f"{day_text(start)} to {day_text(end)} ({count:,} days)")
    return " ".join(words)


def granules_between(out_dir, first, last):
    """The granules of the days first to last in an output tree, from one listing of
    it: ([(day, path)] of the days whose granule is a file, the runs (start, end,
    count) of the other days). Costs the days that exist, whatever the range."""
    present = []
    for day in day_entries(out_dir, first, last):
        path = granule_of(out_dir, day)
        if os.path.isfile(path):
            present.append((day, path))
    return present, missing_runs([day for day, _ in present], first, last)


def missing_message(present, runs):
    """ "no granule for N of M days: ..." for the granules_between of a range."""
    count = sum(n for _, _, n in runs)
    return f"no granule for {count:,} of {count + len(present):,} days: {runs_text(runs)}"


def day_directory(out_dir, day):
    """The directory of a day in an output tree: OUT/yyyymmdd."""
    return os.path.join(os.fspath(out_dir), day_text(day))


def granule_of(out_dir, day):
    """The granule's path of a day in an output tree."""
    return os.path.join(day_directory(out_dir, day), table.granule_file())


def open_granule(path, lock_wait=None, **decoding):
    """Opens a sonde granule as an xarray.Dataset with its missing values masked.

    ``path`` is the granule (``out.dir/<day>/sonde.nc``) or its day's directory.
    The whole granule is read into memory and the file is closed again; the file
    on disk is never changed. The file is opened under the day's pair lock, and a
    day whose directory holds a commit or roll-back journal of the converter is
    refused with UnsettledDayError. While a run of sonde-granule holds the lock
    (putting a new pair in place), the reader says so once (PairLockWarning) and
    waits at most ``lock_wait`` seconds (default: the environment variable
    ``SONDE_LOCK_WAIT``, else 60), then raises PairLockTimeout. A file that is
    not a granule raises NotAGranuleError, which says what it is (a FIFO or
    other file that is not regular is refused without being opened); one that
    netCDF cannot read (cut short, damaged) raises NotAGranuleError saying it is
    "not a readable granule", with its path. ``decoding`` takes xarray's
    ``mask_and_scale`` and ``decode_times`` (both True by default).

    In the dataset, for every variable, both missing markers of its type read as
    missing: the converter's marker (the global attributes ``missing_float_value``,
    ``missing_integer_value``, ``missing_byte_value``) and the netCDF library's
    default fill value (rows of soundings from input files of another type).

    - Float variables stay float32, with NaN where a value is missing.
    - Byte, short and int variables (flags, codes, ``date``, ``time``, ...) are
      given as floating-point arrays with NaN where a value is missing: float32
      for bytes and shorts, float64 for ints, so every value is exact. Their
      ``encoding`` keeps the original type and the marker, so ``to_netcdf``
      writes them back as integers with the marker as ``_FillValue``.
    - ``sonde_station_id`` is a string without its blank padding; it is ""
      where the row holds no sounding; bytes that are not UTF-8 read as \\xNN.
    - Every variable carries the attributes that ``sonde-granule --cf`` writes
      (``long_name``, UDUNITS ``units``, ``standard_name``, ``flag_values`` and
      ``flag_meanings``, ...) on top of its own, and the dataset the globals
      ``Conventions`` and ``featureType``; as when xarray reads a ``--cf``
      granule, ``_FillValue`` and ``coordinates`` are in each variable's encoding.
    - Coordinates along ``Num_Collocations``: ``launch_time`` (datetime64, NaT
      where the row holds no sounding, built from ``date`` and ``time``, with
      an index: ``ds.sel(launch_time="2024-01-16")``), ``latitude``,
      ``longitude``, ``day`` (the granule's day, yyyymmdd) and ``row`` (the
      row in the granule, from 0, as ``sonde-dump --trace ROW`` takes it).

    Names with parentheses (``tropopause_pressure_(calculated)``) are ordinary
    keys: ``ds["tropopause_pressure_(calculated)"]``.
    """
    import xarray as xr

    from .backend import SondeGranuleBackendEntrypoint

    with xr.open_dataset(path, engine=SondeGranuleBackendEntrypoint, lock_wait=lock_wait,
                         **decoding) as dataset:
        return dataset.load()


def _combined(datasets):
    import xarray as xr

    return xr.concat(datasets, dim=table.row_dimension(), data_vars="minimal", coords="minimal",
                     compat="override", combine_attrs="drop_conflicts")


def open_paths(paths, chunks, lock_wait=None, **decoding):
    """The granules at paths, in that order, as one dataset along the row dimension:
    read into memory when chunks is None, else lazily as dask arrays of those chunks."""
    if chunks is None:
        return _combined([open_granule(path, lock_wait, **decoding) for path in paths])
    import xarray as xr

    from .backend import SondeGranuleBackendEntrypoint

    return xr.open_mfdataset(paths, engine=SondeGranuleBackendEntrypoint, chunks=chunks,
                             lock_wait=lock_wait, combine="nested",
                             concat_dim=table.row_dimension(), data_vars="minimal",
                             coords="minimal", compat="override", combine_attrs="drop_conflicts",
                             **decoding)


def only(variables, decoding):
    """``decoding`` with xarray's ``drop_variables`` naming every variable of the table
    but ``variables`` (a name or names), the identity of the soundings and the two
    that place a profile's levels (``pressure`` and the level flag)."""
    if variables is None:
        return decoding
    from .granule import IDENTITY_VARIABLES

    names = [variables] if isinstance(variables, str) else list(variables)
    unknown = [name for name in names if name not in table.variables()]
    if unknown:
        raise ValueError("no variable " + ", ".join(unknown) + " in a granule")
    keep = set(names) | set(IDENTITY_VARIABLES) | set(PLACING_LEVELS)
    drop = set(decoding.get("drop_variables") or ()) | {
        name for name in table.variables() if name not in keep}
    return {**decoding, "drop_variables": sorted(drop)}


# What places each level of a profile: its pressure and whether it is a standard level.
PLACING_LEVELS = ("pressure", "standard_or_significant_level_flag")


def open_days(out_dir, first_day, last_day, chunks=None, lock_wait=None, *, variables=None,
              **decoding):
    """Opens the granules ``out_dir/<day>/sonde.nc`` of the days first_day to last_day.

    Days are yyyymmdd (int or text), ISO dates (``"2024-01-15"``) or dates. The
    granules present are opened as :func:`open_granule` opens them and
    concatenated, in day order, along ``Num_Collocations``; the coordinates
    ``day`` and ``row`` tell each sounding's granule and row in it.

    Without ``chunks`` every granule is read into memory. With ``chunks`` (as
    xarray.open_mfdataset takes them, for example ``{}`` for one chunk per
    variable and day, or ``{"Num_Collocations": 1000}``), the values are dask
    arrays read only when computed, so years of days can be opened; the
    coordinates are read at once.

    A lazily read day whose granule is replaced while the dataset is open (the
    day made again) is never mixed in: when xarray opens the file again (it
    keeps at most ``file_cache_maxsize`` files open) the reader finds another
    file and raises GranuleChangedError naming the day: open the days again.
    ``lock_wait`` and ``decoding`` are as for :func:`open_granule`.

    ``variables`` (a name or a list) opens only those variables, with the
    soundings' identity (position, date, time, station) and what places the
    levels (``pressure``, ``standard_or_significant_level_flag``): a lazy
    dataset of a few variables opens many times faster than one of all 139.

    Global attributes that differ from day to day (``Date_of_data``,
    ``file_creation_date``) are dropped; the dataset's attributes
    ``days_present`` and ``days_missing`` list the days (yyyymmdd, separated by
    blanks; a run of more than 31 missing days as ``A to B (N days)``). When any
    day has no granule a MissingDaysWarning names them; when none has,
    FileNotFoundError. The range costs the days that exist, not the calendar's.
    """
    first, last = parse_day(first_day), parse_day(last_day)
    if last < first:
        raise ValueError(f"the last day {day_text(last)} is before the first day {day_text(first)}")
    found, runs = granules_between(out_dir, first, last)
    if not found:
        raise FileNotFoundError(
            f"no granule {os.path.join(os.fspath(out_dir), '<day>', table.granule_file())} "
            f"for any day from {day_text(first)} to {day_text(last)}")
    if runs:
        warnings.warn(missing_message(found, runs), MissingDaysWarning, stacklevel=2)
    combined = open_paths([path for _, path in found], chunks, lock_wait,
                          **only(variables, decoding))
    combined.attrs["days_present"] = " ".join(day_text(day) for day, _ in found)
    combined.attrs["days_missing"] = runs_text(runs)
    return combined
