"""open_granule and open_days: a granule, or a range of days, as an xarray.Dataset."""

import contextlib
import datetime
import fcntl
import os
import warnings

import netCDF4
import numpy as np
import pandas as pd
import xarray as xr

ROW_DIMENSION = "Num_Collocations"
GRANULE_NAME = "sonde.nc"
STATION_ID = "sonde_station_id"

# Per value type: the global attribute that announces the converter's missing
# marker, the marker when the attribute is absent, the netCDF library's default
# fill value, and the floating type the values are given in once masked (the
# type xarray itself gives masked integers: float32 for 8 and 16 bits, float64
# for 32 bits, which holds every int exactly).
VALUE_TYPES = {
    np.dtype("float32"): ("missing_float_value", -32768.0, netCDF4.default_fillvals["f4"], np.float32),
    np.dtype("int32"): ("missing_integer_value", -32768, netCDF4.default_fillvals["i4"], np.float64),
    np.dtype("int16"): ("missing_integer_value", -32768, netCDF4.default_fillvals["i2"], np.float32),
    np.dtype("int8"): ("missing_byte_value", -128, netCDF4.default_fillvals["i1"], np.float32),
}


class MissingDaysWarning(UserWarning):
    """open_days found no granule for some days of the range."""


def _markers(attrs, dtype):
    """The converter's missing marker and the library's fill value for values of dtype."""
    attribute, default_marker, fill, _ = VALUE_TYPES[dtype]
    text = attrs.get(attribute)
    marker = default_marker
    if text is not None:
        try:
            marker = float(text)
        except ValueError:
            pass
    return dtype.type(marker), dtype.type(fill)


def _masked(variable, attrs):
    """The variable with both markers of its type as NaN; other types unchanged."""
    dtype = variable.dtype
    if dtype not in VALUE_TYPES:
        return variable
    marker, fill = _markers(attrs, dtype)
    raw = variable.values
    missing = (raw == marker) | (raw == fill)
    values = raw.astype(VALUE_TYPES[dtype][3])
    values[missing] = np.nan
    masked = xr.Variable(variable.dims, values, variable.attrs)
    # Written back with to_netcdf, a variable keeps its type and missing values
    # become the granule's marker, announced as _FillValue.
    masked.encoding = {"dtype": dtype, "_FillValue": marker}
    return masked


def _station_ids(variable):
    """Station ids without their blank padding; "" where the row has no sounding."""
    ids = np.array([str(value).rstrip(" \0") for value in variable.values.ravel()], dtype=object)
    return xr.Variable(variable.dims, ids.reshape(variable.shape), variable.attrs)


def _launch_times(date, time):
    """datetime64 from yyyymmdd and hhmmss; NaT where either is missing or no valid time."""
    text = pd.Series([f"{d:08.0f}{t:06.0f}" if np.isfinite(d) and np.isfinite(t) and d >= 0 and t >= 0
                      else "" for d, t in zip(date, time)], dtype=object)
    times = pd.to_datetime(text, format="%Y%m%d%H%M%S", errors="coerce")
    return times.to_numpy(dtype="datetime64[ns]")


# The converter's names in a day directory: its lock file, and the journals of a
# pair of files being put in place (or left half-way by a killed run).
LOCK_FILE = ".sonde-granule.lock"
PAIR_LOCK_BYTE = 1
UNSETTLED_JOURNALS = (".sonde-granule.commit", ".sonde-granule.rollback")


class UnsettledDayError(RuntimeError):
    """The day directory holds a commit or roll-back journal: its pair is not in place."""


@contextlib.contextmanager
def _settled_day(directory):
    """Holds the day's pair lock for reading: the converter takes it for writing
    only while it changes the final names, so a file opened meanwhile belongs to a
    whole pair. Needs only read access; a day without a lock file is not locked.
    Refuses a day whose directory holds a commit or roll-back journal."""
    try:
        fd = os.open(os.path.join(directory, LOCK_FILE), os.O_RDONLY | os.O_NOFOLLOW)
    except OSError:
        fd = None
    try:
        if fd is not None:
            fcntl.lockf(fd, fcntl.LOCK_SH, 1, PAIR_LOCK_BYTE, os.SEEK_SET)
        for name in UNSETTLED_JOURNALS:
            if os.path.lexists(os.path.join(directory, name)):
                raise UnsettledDayError(
                    f"{directory} holds {name}: its sonde.nc and Collocation_Info.nc are being "
                    "put in place or were left half-way by an interrupted run; the next run of "
                    "sonde-granule for the day settles them")
        yield
    finally:
        if fd is not None:
            os.close(fd)  # lets the lock go


def _granule_path(path):
    path = os.fspath(path)
    return os.path.join(path, GRANULE_NAME) if os.path.isdir(path) else path


def open_granule(path):
    """Opens a sonde granule as an xarray.Dataset with its missing values masked.

    ``path`` is the granule (``out.dir/<day>/sonde.nc``) or its day's directory.
    The whole granule is read into memory and the file is closed again; the file
    on disk is never changed. The file is opened under the day's pair lock, and a
    day whose directory holds a commit or roll-back journal of the converter is
    refused with UnsettledDayError.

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
      where the row holds no sounding.
    - ``launch_time`` (datetime64, NaT where the row holds no sounding) is built
      from ``date`` (yyyymmdd) and ``time`` (hhmmss); it, ``latitude`` and
      ``longitude`` are coordinates along ``Num_Collocations``.
    - The global attributes and every variable's attributes are kept.

    Names with parentheses (``tropopause_pressure_(calculated)``) are ordinary
    keys: ``ds["tropopause_pressure_(calculated)"]``.
    """
    path = _granule_path(path)
    with _settled_day(os.path.dirname(os.path.abspath(path))):
        raw = xr.open_dataset(path, engine="netcdf4", mask_and_scale=False, decode_times=False,
                              decode_timedelta=False, decode_coords=False)
    with raw:
        raw.load()
    attrs = dict(raw.attrs)
    variables = {}
    for name, variable in raw.variables.items():
        if name == STATION_ID:
            variables[name] = _station_ids(variable)
        else:
            variables[name] = _masked(variable, attrs)
    dataset = xr.Dataset(variables, attrs=attrs)
    if "date" in dataset and "time" in dataset:
        launch = _launch_times(dataset["date"].values, dataset["time"].values)
        dataset = dataset.assign_coords(launch_time=((ROW_DIMENSION,), launch))
    coordinates = [name for name in ("latitude", "longitude") if name in dataset]
    return dataset.set_coords(coordinates)


def _day(value):
    """A day given as yyyymmdd (int or text), a datetime.date or a numpy/pandas date."""
    if isinstance(value, (int, np.integer)) or isinstance(value, str):
        return datetime.datetime.strptime(str(value), "%Y%m%d").date()
    if isinstance(value, datetime.datetime):
        return value.date()
    if isinstance(value, datetime.date):
        return value
    return pd.Timestamp(value).date()


def open_days(out_dir, first_day, last_day):
    """Opens the granules ``out_dir/<day>/sonde.nc`` of the days first_day to last_day.

    Days are yyyymmdd (int or text) or dates. The granules present are opened
    with :func:`open_granule` and concatenated, in day order, along
    ``Num_Collocations``. Global attributes that differ from day to day
    (``Date_of_data``, ``file_creation_date``) are dropped; the dataset's
    attributes ``days_present`` and ``days_missing`` list the days (yyyymmdd,
    separated by blanks). When any day has no granule a MissingDaysWarning names
    them; when none has, FileNotFoundError.
    """
    first, last = _day(first_day), _day(last_day)
    if last < first:
        raise ValueError(f"the last day {last:%Y%m%d} is before the first day {first:%Y%m%d}")
    present, missing, datasets = [], [], []
    day = first
    while day <= last:
        path = os.path.join(os.fspath(out_dir), f"{day:%Y%m%d}", GRANULE_NAME)
        if os.path.isfile(path):
            datasets.append(open_granule(path))
            present.append(f"{day:%Y%m%d}")
        else:
            missing.append(f"{day:%Y%m%d}")
        day += datetime.timedelta(days=1)
    if not datasets:
        raise FileNotFoundError(
            f"no granule {os.path.join(os.fspath(out_dir), '<day>', GRANULE_NAME)} "
            f"for any day from {first:%Y%m%d} to {last:%Y%m%d}")
    if missing:
        warnings.warn(f"no granule for {len(missing)} of {len(missing) + len(present)} days: "
                      + " ".join(missing), MissingDaysWarning, stacklevel=2)
    combined = xr.concat(datasets, dim=ROW_DIMENSION, data_vars="minimal", coords="minimal",
                         compat="override", combine_attrs="drop_conflicts")
    combined.attrs["days_present"] = " ".join(present)
    combined.attrs["days_missing"] = " ".join(missing)
    return combined
