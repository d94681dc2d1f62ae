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


def parse_yyyymmdd(text):
    """The date of a text of exactly eight digits yyyymmdd that the calendar knows,
    else ValueError (a directory name, a status file's value)."""
    if not _YYYYMMDD.fullmatch(text):
        raise ValueError(f"{text}: not a day (yyyymmdd)")
    return datetime.datetime.strptime(text, "%Y%m%d").date()


def parse_day(value):
    """A day given as yyyymmdd (int or text), an ISO date text, a datetime.date or a
    numpy/pandas date, as a datetime.date; ValueError for anything else."""
    if isinstance(value, (numbers.Integral, str)):
        text = str(value).strip()
        for form in ("%Y%m%d", "%Y-%m-%d"):
            try:
                return datetime.datetime.strptime(text, form).date()
            except ValueError:
                pass
        raise ValueError(f"{value!r} is not a day: give it as YYYYMMDD or YYYY-MM-DD")
    if isinstance(value, datetime.datetime):
        return value.date()
    if isinstance(value, datetime.date):
        return value
    import pandas as pd

    return pd.Timestamp(value).date()


def day_text(day):
    """A day as yyyymmdd, four digits of year always."""
    return f"{day.year:04d}{day.month:02d}{day.day:02d}"


def days_between(first, last):
    """The days from first to last, both included."""
    day = first
    while day <= last:
        yield day
        if day == datetime.date.max:
            return
        day += datetime.timedelta(days=1)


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
    blanks). When any day has no granule a MissingDaysWarning names them; when
    none has, FileNotFoundError.
    """
    first, last = parse_day(first_day), parse_day(last_day)
    if last < first:
        raise ValueError(f"the last day {day_text(last)} is before the first day {day_text(first)}")
    present, missing, paths = [], [], []
    for day in days_between(first, last):
        path = granule_of(out_dir, day)
        if os.path.isfile(path):
            paths.append(path)
            present.append(day_text(day))
        else:
            missing.append(day_text(day))
    if not paths:
        raise FileNotFoundError(
            f"no granule {os.path.join(os.fspath(out_dir), '<day>', table.granule_file())} "
            f"for any day from {day_text(first)} to {day_text(last)}")
    if missing:
        warnings.warn(f"no granule for {len(missing)} of {len(missing) + len(present)} days: "
                      + " ".join(missing), MissingDaysWarning, stacklevel=2)
    combined = open_paths(paths, chunks, lock_wait, **only(variables, decoding))
    combined.attrs["days_present"] = " ".join(present)
    combined.attrs["days_missing"] = " ".join(missing)
    return combined
