"""sonde-levels: the soundings of a range of days on pressure levels, in one CF file of profiles.

Reads the granules ARCHIVE/DAY/sonde.nc (default or --cf) of the days FIRST_DAY to
LAST_DAY one day at a time and appends every sounding, in order of launch time,
along the record dimension `profile` of a netCDF-4 file: the level variables on
the 18 standard levels (the values reported for them) or, with --pressure-levels,
interpolated linearly in log pressure onto the given pressures (never
extrapolated); derived quantities (dewpoint, relative humidity, wind components,
wind speed in m/s: :mod:`sonde_granule.calc.derived`) from the values written
per level. The file follows CF-1.10 (featureType profile, an orthogonal
array of profiles) with provenance (history, product_version, source,
date_created, time_coverage_*, geospatial_*).

A granule that cannot be read (cut short, damaged) does not stop the others: it
is named on standard error and left out. The file goes through the package's one
writer (sonde_granule.io.output): a regular file is replaced only when complete,
a device or FIFO is written in place.

Exit status: 0 when the file was written with every granule found, 1 when a
granule could not be read (the file holds the other days), when none could be
read or the file cannot be written (nothing is written then), 2 for a wrong
command line, 128 + N when ended by signal N (SIGINT, SIGTERM, SIGHUP; the
file is then as it was).
"""

import argparse
import datetime
import math
import os
import sys
import types

from . import cli

PROGRAM = "sonde-levels"

# The level variables written by default: the measured and analysed quantities.
DEFAULT_VARIABLES = ("temperature", "water_vapor_mixing_ratio", "geopotential_height",
                     "wind_direction", "wind_speed", "radiation_corrected_temperature",
                     "radiation_corrected_water_vapor_mixing_ratio")
TIME_UNITS = "seconds since 1970-01-01 00:00:00"
# The profile number: increasing along the file and across files of later days, so
# that tools which join files along the record dimension find its coordinate in order.
PER_DAY = 100000
CHUNK_PROFILES = 1024
CHUNK_CACHE_BYTES = 1 << 18
# Characters of the text variables: a station id has at most 8, a profile id adds the
# launch time and at most a day and row.
TEXT_LENGTHS = {"profile_id": 40, "sonde_station_id": 8}
# What the Debian packages give the program.
# (xarray is not needed: the days are read and put on levels with numpy alone.)
NEEDED = (("numpy", "python3-numpy"), ("netCDF4", "python3-netcdf4"))


def missing_float():
    """The fill value of the file's floats: the granule's own missing marker."""
    import numpy as np

    from ..io import table

    return np.float32(table.missing_marker("float"))


HELP_TEXT = """\
Usage: sonde-levels [OPTION]... ARCHIVE FIRST_DAY LAST_DAY

Writes the soundings of the granules ARCHIVE/DAY/sonde.nc of a range of days,
day by day, as one CF-1.10 netCDF-4 file of profiles along the record dimension
'profile', on the 18 standard pressure levels or interpolated linearly in log
pressure onto --pressure-levels (never extrapolated; winds through their
components, flags from the nearer level). Values outside the physical bounds
of the variable table are left out. Days are yyyymmdd or yyyy-mm-dd.

Options (--name=value or --name value):
  --pressure-levels P,P,...  pressures in hPa to interpolate onto (default: the
                        18 standard levels as reported, 1000 to 5 hPa)
  --variables NAME,...  level variables to write (default: temperature,
                        water_vapor_mixing_ratio, geopotential_height,
                        wind_direction, wind_speed,
                        radiation_corrected_temperature,
                        radiation_corrected_water_vapor_mixing_ratio),
                        and derived ones: dewpoint (K), relative_humidity
                        (percent, with respect to water), eastward_wind,
                        northward_wind and wind_speed_ms (m/s), computed
                        from each level's temperature, mixing ratio, wind
                        direction and speed (on --pressure-levels from
                        their interpolated values)
  --keep-impossible     keep level values outside the physical bounds of the
                        variable table (left out by default)
  --drop-flagged RULE   leave out the level values a rule on the level flags
                        marks: VARIABLE:FLAG=V,V,... (where FLAG is one of
                        the values) or VARIABLE:FLAG>N (above N); without
                        VARIABLE: the whole level; may be given more than once
  --output FILE         file to write (default levels.nc); replaced only when
                        complete; a device or FIFO is written in place
  -h, --help            print this text and exit
  --version             print the version and exit

A granule that cannot be read is named on standard error and left out; the
other days are written.

Exit status: 0 when the file was written with every granule found, 1 when a
granule could not be read (the file holds the other days), when none could be
read or the file cannot be written (nothing is written then), 2 for a wrong
command line, 128 + N when ended by signal N (SIGINT, SIGTERM, SIGHUP).
"""


def pressure_list(text):
    try:
        values = [float(item) for item in text.split(",") if item.strip()]
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a list of pressures in hPa: {text!r}") from None
    if not values or any(not math.isfinite(v) or v <= 0 for v in values):
        raise argparse.ArgumentTypeError(f"pressures must be above 0 hPa: {text!r}")
    return values


def day(text):
    try:
        from ..io.days import parse_day

        return parse_day(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def flag_rule(text):
    try:
        from ..calc.screening import parse_rule

        return parse_rule(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def parse_arguments(argv):
    parser = cli.ArgumentParser(PROGRAM, HELP_TEXT)
    parser.add_argument("archive", help="directory of day directories, one granule each")
    parser.add_argument("first_day", type=day, help="first day, yyyymmdd or yyyy-mm-dd")
    parser.add_argument("last_day", type=day, help="last day, yyyymmdd or yyyy-mm-dd")
    parser.add_argument("--pressure-levels", type=pressure_list, metavar="P,P,...",
                        help="pressures in hPa to interpolate onto (default: the 18 standard "
                             "levels as reported, 1000 to 5 hPa)")
    parser.add_argument("--variables", metavar="NAME,...",
                        help="level variables to write (default: " + ",".join(DEFAULT_VARIABLES) + ")")
    parser.add_argument("--keep-impossible", action="store_true",
                        help="keep level values outside the variable table's physical bounds")
    parser.add_argument("--drop-flagged", action="append", type=flag_rule, default=[],
                        metavar="RULE", help="leave out the level values a rule on the level "
                                             "flags marks (VARIABLE:FLAG=V,V,... or VARIABLE:FLAG>N)")
    parser.add_argument("--output", default="levels.nc", metavar="FILE",
                        help="file to write (default levels.nc); replaced only when complete")
    arguments = parser.parse_args(argv)
    if arguments.last_day < arguments.first_day:
        parser.error(f"the last day {arguments.last_day:%Y%m%d} is before the first day "
                     f"{arguments.first_day:%Y%m%d}")
    # A name given twice is written once, where it first comes.
    arguments.variables = (tuple(dict.fromkeys(v for v in arguments.variables.split(",") if v))
                           if arguments.variables else DEFAULT_VARIABLES)
    if not arguments.variables:
        parser.error("--variables names no variable")
    return arguments


def iso(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def create(path, pressures, variables, attributes):
    """The output file, defined: its dimensions, coordinates and variables."""
    import netCDF4

    from ..calc import profiles

    nc = netCDF4.Dataset(path, "w", format="NETCDF4")
    nc.setncatts(attributes)
    fill = missing_float()
    nc.createDimension("profile", None)
    nc.createDimension("pressure", len(pressures))
    p = nc.createVariable("pressure", "f4", ("pressure",))
    p.setncatts(profiles.PRESSURE_ATTRIBUTES)
    p[:] = pressures
    # Text as characters: NCO's averaging programs take variable-length strings badly.
    for name, length in TEXT_LENGTHS.items():
        nc.createDimension(f"{name}_length", length)
    along = {"chunksizes": (CHUNK_PROFILES,)}
    number = nc.createVariable("profile", "i8", ("profile",), **along)
    number.setncatts({"long_name": "profile number: the day (yyyymmdd) times 100000 plus the "
                                   "profile's place in the day's order of launch time, from 0",
                    "units": "1"})
    ids = nc.createVariable("profile_id", "S1", ("profile", "profile_id_length"),
                            chunksizes=(CHUNK_PROFILES, TEXT_LENGTHS["profile_id"]))
    ids.setncatts({"long_name": "profile id: station id and launch time", "cf_role": "profile_id",
                   "_Encoding": "utf-8"})
    station = nc.createVariable("sonde_station_id", "S1", ("profile", "sonde_station_id_length"),
                                chunksizes=(CHUNK_PROFILES, TEXT_LENGTHS["sonde_station_id"]))
    station.setncatts({"long_name": "station id", "_Encoding": "utf-8"})
    launch = nc.createVariable("launch_time", "f8", ("profile",), fill_value=fill, **along)
    launch.setncatts({"long_name": "launch time", "standard_name": "time", "units": TIME_UNITS,
                      "calendar": "standard", "axis": "T"})
    for name, standard, units, axis in (("latitude", "latitude", "degrees_north", "Y"),
                                        ("longitude", "longitude", "degrees_east", "X")):
        v = nc.createVariable(name, "f4", ("profile",), fill_value=fill, **along)
        v.setncatts({"long_name": name, "standard_name": standard, "units": units, "axis": axis})
    day = nc.createVariable("day", "i4", ("profile",), **along)
    day.setncatts({"long_name": "day of the granule that holds the sounding", "format": "yyyymmdd"})
    row = nc.createVariable("row", "i4", ("profile",), **along)
    row.setncatts({"long_name": "row of the sounding in its day's granule, from 0"})
    for name, attrs in variables.items():
        v = nc.createVariable(name, "f4", ("profile", "pressure"), fill_value=fill,
                              chunksizes=(CHUNK_PROFILES, len(pressures)))
        keep = {k: attrs[k] for k in ("long_name", "standard_name", "units") if k in attrs}
        v.setncatts({**keep, "coordinates": "launch_time latitude longitude"})
    # Chunks are written in turn and never read again: a small cache per variable keeps
    # the memory bounded (the library's default would keep megabytes of each).
    for v in nc.variables.values():
        if "profile" in v.dimensions:
            v.set_var_chunk_cache(size=CHUNK_CACHE_BYTES)
    return nc


class Columns(dict):
    """Arrays by name, each read as ``columns[name].values`` like a Dataset's variable;
    ``sizes`` the length of the row dimension: a day's soundings or their levels
    without xarray."""

    def __init__(self, arrays, rows, count):
        super().__init__({name: types.SimpleNamespace(values=array) for name, array in arrays.items()})
        self.sizes = {rows: count}


def day_profiles(path, arguments, names):
    """One granule's soundings on the pressure levels, in order of launch time: the
    soundings read (their identity) and their level variables on the levels, both
    as Columns.

    The granule is opened once and only the variables used are read, whole
    (io/granule.read_granule); every level variable of the day is then put on the
    levels in one pass over numpy arrays (calc/profiles), without xarray."""
    import numpy as np

    from ..calc import profiles
    from ..io import granule, table

    rows = table.row_dimension()
    known = table.level_variables()
    unknown = [n for n in names if n not in known]
    if unknown:
        raise ValueError("no level variable " + ", ".join(unknown))
    rules = tuple(arguments.drop_flagged)
    kinds = profiles.roles(names, known)
    inputs = profiles.inputs(names, kinds, rules, known)
    standard = arguments.pressure_levels is None
    # On the standard levels only the values picked are masked (profiles.at_standard_levels).
    read = granule.read_granule(path, list(dict.fromkeys(
        [*granule.IDENTITY_VARIABLES, profiles.PRESSURE, profiles.LEVEL_KIND, *inputs])),
        mask=not standard)
    values = read.values
    if standard:
        for name in ("latitude", "longitude", "date", "time"):
            values[name] = granule.masked(values[name], read.attrs)
    launch = granule.launch_times(values["date"], values["time"])
    launched = np.flatnonzero(~np.isnat(launch))
    row = np.arange(read.rows, dtype=np.int32)
    # The day's soundings are put on the levels as the granule holds them (each
    # sounding on its own, but the rows without a launch time left out) and the
    # results, 18 values a sounding, then put in order of launch time.
    every = launched.size == read.rows
    within = np.lexsort((row[launched], launch[launched]))
    order = launched[within]
    soundings = Columns({"launch_time": launch[order],
                         "sonde_station_id": np.asarray(values["sonde_station_id"], dtype=object)[order],
                         "latitude": values["latitude"][order],
                         "longitude": values["longitude"][order],
                         "day": np.full(order.size, read.day, dtype=np.int32),
                         "row": row[order]}, rows, order.size)

    def block(name):
        return values[name] if every else values[name][launched]

    arrays = [block(name) for name in inputs]
    options = {"names": inputs, "rules": rules, "keep_impossible": arguments.keep_impossible}
    if standard:
        result = profiles.at_standard_levels(block(profiles.LEVEL_KIND), block(profiles.PRESSURE),
                                             *arrays, outputs=list(names),
                                             mask=lambda raw: granule.masked(raw, read.attrs),
                                             **options)
    else:
        targets = np.asarray(arguments.pressure_levels, dtype=np.float32).astype(np.float64)
        result = profiles.on_levels(block(profiles.PRESSURE), *arrays, roles=kinds,
                                    targets=targets, **options)
    result = tuple(array[within] for array in ((result,) if len(names) == 1 else result))
    return soundings, Columns(dict(zip(names, result)), rows, order.size)


def write(arguments):
    import numpy as np

    from .. import __version__
    from ..calc import profiles
    from ..io import days, table

    from ..calc import derived

    names = arguments.variables
    present, missing = days.granules_between(arguments.archive, arguments.first_day,
                                             arguments.last_day)
    if not present:
        print(f"{PROGRAM}: no granule {os.path.join(arguments.archive, 'DAY', table.granule_file())} "
              "for any day "
              f"from {arguments.first_day:%Y%m%d} to {arguments.last_day:%Y%m%d}", file=sys.stderr)
        return 1
    if missing:
        print(f"{PROGRAM}: {days.missing_message(present, missing)}", file=sys.stderr)
    pressures = (np.asarray(arguments.pressure_levels, dtype=np.float32)
                 if arguments.pressure_levels is not None else profiles.STANDARD_PRESSURES)
    variables = table.variables()
    described = {name: derived.attributes(name) if name in derived.DERIVED else
                 {**variables.get(name, {}).get("attributes", {}),
                  **variables.get(name, {}).get("cf_attributes", {})} for name in names}
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    attributes = {
        "Conventions": "CF-1.10",
        "featureType": "profile",
        "title": "Sonde profiles on pressure levels",
        "history": f"{now} {PROGRAM} " + " ".join(sys.argv[1:]),
        "product_version": __version__,
        "date_created": now,
        "comment": (("the values reported at the standard levels" if arguments.pressure_levels is None
                     else "interpolated in log pressure by kind (winds through their components, "
                          "flags from the nearer level), never extrapolated")
                    + ("" if arguments.keep_impossible
                       else "; values outside the physical bounds left out")
                    + "".join(f"; dropped where {rule}" for rule in arguments.drop_flagged)),
    }
    from ..io import output

    try:
        with output.replacing(arguments.output, prefix=f".{PROGRAM}-", suffix=".nc") as temporary:
            try:
                count, read, unreadable = write_days(temporary, present, pressures, described,
                                                     attributes, arguments)
            except RuntimeError as error:
                # The netCDF library's errors ("NetCDF: HDF error" on a full disk).
                raise output.failure(arguments.output, error, os.path.dirname(temporary)) from None
            if not read:
                raise NoDayRead()
    except NoDayRead:
        print(f"{PROGRAM}: no granule of {arguments.first_day:%Y%m%d} to "
              f"{arguments.last_day:%Y%m%d} could be read: {arguments.output} was not written",
              file=sys.stderr)
        return cli.EXIT_FAILURE
    print(f"{os.path.abspath(arguments.output)}: {count} profiles of {len(read)} days on "
          f"{len(pressures)} pressure levels")
    if unreadable:
        print(f"{PROGRAM}: {len(unreadable)} of {len(present)} days could not be read and are "
              "not in the file: " + " ".join(f"{d:%Y%m%d}" for d in unreadable), file=sys.stderr)
        return cli.EXIT_FAILURE
    return cli.EXIT_OK


class NoDayRead(Exception):
    """No granule of the range could be read: no file is written."""


# Whether a file of the HDF5 library under netCDF failed to close (its file system
# full): the library keeps it open and, closing it again when the process exits,
# crashes (SIGSEGV in H5F__close_cb). The program then ends without the library's
# exit handlers, once its temporary is removed and its message written.
library_left_open = False


def close(nc, quietly=False):
    """Closes the file; when the library cannot (its file system full), notes it and
    raises its error unless quietly. Never closed twice: the library is not safe so."""
    global library_left_open
    try:
        nc.close()
    except RuntimeError:
        library_left_open = True
        if not quietly:
            raise


def write_days(path, present, pressures, described, attributes, arguments):
    """Writes the soundings of the days that can be read into the file at path.
    Returns the number of profiles, the days read and the days that could not be
    read (each named on standard error as it is found)."""
    nc = create(path, pressures, described, attributes)
    try:
        found = append_days(nc, present, pressures, arguments)
    except BaseException:
        close(nc, quietly=True)
        raise
    close(nc)
    return found


def append_days(nc, present, pressures, arguments):
    import numpy as np

    from ..calc import derived
    from ..calc.profile_id import profile_id_chars
    from ..io import granule as granules
    from ..io import table, text

    granules.keep_freed_memory()
    fill = missing_float()
    names = arguments.variables
    # The granule's variables to put on the levels, then what is derived from them there.
    inputs = derived.level_inputs(names)
    computed = [name for name in names if name in derived.DERIVED]
    start = 0
    read, unreadable = [], []
    times, lats, lons = [np.inf, -np.inf], [np.inf, -np.inf], [np.inf, -np.inf]
    for d, granule in present:
        # One day that cannot be read (cut short, damaged, being made again) does not
        # stop the others: it is named, left out, and the run ends with status 1.
        try:
            ds, levels = day_profiles(granule, arguments, inputs)
        except (OSError, ValueError, RuntimeError) as error:
            message = str(error)
            print(f"{PROGRAM}: {d:%Y%m%d}: "
                  + (message if granule in message else f"{granule}: {message}"), file=sys.stderr)
            unreadable.append(d)
            continue
        read.append((d, granule))
        for name in computed:
            # On the levels every profile has the target pressures.
            arrays = {n: pressures[None, :] if n == derived.PRESSURE else levels[n].values
                      for n in derived.inputs(name)}
            levels[name] = types.SimpleNamespace(values=derived.values_of(name, arrays))
        n = ds.sizes[table.row_dimension()]
        if n == 0:
            continue
        end = start + n
        launch = (ds["launch_time"].values - np.datetime64(0, "s")) / np.timedelta64(1, "s")
        station = np.asarray(ds["sonde_station_id"].values, dtype=object)
        ids = profile_id_chars(station, ds["launch_time"].values, int(f"{d:%Y%m%d}"),
                               ds["row"].values, TEXT_LENGTHS["profile_id"])
        stations = text.utf8_chars(station, TEXT_LENGTHS["sonde_station_id"])
        for name, chars in (("profile_id", ids), ("sonde_station_id", stations)):
            nc[name].set_auto_chartostring(False)  # UTF-8 bytes, not netCDF4's ASCII
            nc[name][start:end] = chars
        nc["launch_time"][start:end] = launch
        for name in ("latitude", "longitude"):
            nc[name][start:end] = np.where(np.isnan(ds[name].values), fill, ds[name].values)
        nc["profile"][start:end] = int(f"{d:%Y%m%d}") * PER_DAY + np.arange(n, dtype=np.int64)
        nc["day"][start:end] = ds["day"].values
        nc["row"][start:end] = ds["row"].values
        for name in names:
            values = levels[name].values
            nc[name][start:end, :] = np.where(np.isnan(values), fill, values)
        for bounds, values in ((times, launch), (lats, ds["latitude"].values),
                               (lons, ds["longitude"].values)):
            if np.isfinite(values).any():
                bounds[0] = min(bounds[0], float(np.nanmin(values)))
                bounds[1] = max(bounds[1], float(np.nanmax(values)))
        start = end
    nc.setncatts({"source": " ".join(granule for _, granule in read)})
    if np.isfinite(times[0]):
        nc.setncatts({"time_coverage_start": iso(times[0]), "time_coverage_end": iso(times[1])})
    if np.isfinite(lats[0]):
        nc.setncatts({"geospatial_lat_min": np.float32(lats[0]),
                      "geospatial_lat_max": np.float32(lats[1]),
                      "geospatial_lon_min": np.float32(lons[0]),
                      "geospatial_lon_max": np.float32(lons[1]),
                      "geospatial_lat_units": "degrees_north",
                      "geospatial_lon_units": "degrees_east"})
    return start, read, unreadable


def main(argv=None):
    arguments = parse_arguments(sys.argv[1:] if argv is None else argv)
    cli.require(PROGRAM, NEEDED)
    from ..io.errors import NotAGranuleError
    from ..io.output import Interrupted

    try:
        status = write(arguments)
    except Interrupted as interruption:
        status = cli.fail(PROGRAM, str(interruption), interruption.status)
    except (OSError, ValueError, NotAGranuleError) as error:
        status = cli.fail(PROGRAM, str(error))
    if library_left_open:
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(status)
    return status
