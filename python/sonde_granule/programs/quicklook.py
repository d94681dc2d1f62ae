"""sonde-quicklook: a quick-look picture of a sonde granule, or a skew-T/log-p diagram.

Without --skewt it writes a PNG with the launch positions of the day on a
latitude-longitude plot, coloured by sonde_qc, with coastlines when Debian's
python3-cartopy and its data are installed (a plain grid otherwise; nothing is
downloaded), and the temperature and water vapour mixing ratio profiles of one
sounding against log pressure (:mod:`sonde_granule.plots.quicklook`). With
--skewt it draws a skew-T/log-p diagram of one sounding, or of several soundings
of a station overlaid (:mod:`sonde_granule.plots.skewt`). The granules are read
with :func:`sonde_granule.io.granule.read_granule`: xarray is not needed.

Runs on Debian's own Python 3 (/usr/bin/python3). From the source tree (its face
beside scripts/install-deps) it installs its python3-netcdf4 and
python3-matplotlib packages with apt-get when they are missing; installed
(sonde-quicklook), it names the missing packages (status 3).
"""

import importlib
import importlib.util
import os
import subprocess
import sys

from . import cli

PROGRAM = "sonde-quicklook"
DEBIAN_PYTHON = "/usr/bin/python3"
NEEDED = (("netCDF4", "python3-netcdf4"), ("matplotlib", "python3-matplotlib"))
# Coarse coastlines, under one of cartopy's data directories: the GSHHS file of
# Debian's python-cartopy-data, or Natural Earth's as cartopy keeps a download.
COASTLINE_FILES = (os.path.join("shapefiles", "gshhs", "c", "GSHHS_c_L1.shp"),
                   os.path.join("shapefiles", "natural_earth", "physical", "ne_110m_coastline.shp"))

HELP_TEXT = """\
Usage: sonde-quicklook [--row N | --station ID --time TIME] [OPTION]... GRANULE
  or:  sonde-quicklook --skewt [OPTION]... GRANULE...

Writes a quick-look PNG of a sonde granule (out.dir/DAY/sonde.nc): the launch
positions of the day coloured by sonde_qc (with coastlines when python3-cartopy
and its data are installed), and one sounding's temperature and water vapour
mixing ratio profiles against log pressure, titled with its station, launch time
and launch position.

With --skewt it writes a skew-T/log-p diagram instead: temperature (the
granule's temperature) and dewpoint (recovered from water_vapor_mixing_ratio,
the converter's Magnus formula inverted) in degrees Celsius, wind barbs in knots
(wind_direction, wind_speed), dry adiabats, moist pseudo-adiabats, saturation
mixing ratio lines and the tropopause levels (reported_tropopause_pressure,
calculated_tropopause_pressure). The frame is that of the usual charts, 1050
to 100 hPa and -40 to 50 degrees C at 1050 hPa, unless --top-pressure,
--min-temperature or --max-temperature say otherwise. --station without --time
overlays all the station's soundings in the granules given (the days of a week,
for instance), each in a colour of its own (after twenty, the colours again with
other markers), their tropopauses as short ticks at the right edge.

A sounding is picked by its row, or by its station and the launch nearest to a
time (UTC; the earlier launch on a tie); row 0 when neither is given.

Options (--name=value or --name value):
  --row N             the sounding in row N of the granule (default 0)
  --station ID        the soundings of station ID (sonde_station_id)
  --time TIME         with --station: the station's launch nearest to TIME, UTC,
                      as YYYY-MM-DDTHH:MM
  --skewt             a skew-T/log-p diagram instead of the map and profiles
  --top-pressure HPA  with --skewt: the pressure at the top of the diagram
                      (default 100; 10 shows the lower stratosphere)
  --min-temperature C
                      with --skewt: the temperature (degrees Celsius) at the
                      left end of the diagram's bottom edge, 1050 hPa
                      (default -40)
  --max-temperature C
                      with --skewt: the temperature at its right end
                      (default 50)
  --output PNG        PNG to write (default: quicklook.png, or skewt.png with
                      --skewt, beside the (first) granule)
  --no-coastlines     a plain latitude-longitude grid even where coastlines are
                      available
  -h, --help          print this text and exit
  --version           print the version and exit

Exit status: 0 when the picture was written; 1 when a granule cannot be read;
2 for a wrong command line, a row that the granule does not have or a station
that it does not hold; 3 when the Debian packages it needs are missing.
"""


def missing_packages():
    return [package for module, package in NEEDED if importlib.util.find_spec(module) is None]


def face_path():
    """The program's face as it was run (scripts/quicklook, or an installed sonde-quicklook)."""
    return os.path.abspath(sys.argv[0]) if sys.argv and sys.argv[0] else ""


def in_source_tree():
    """True when run by a face of the source tree: scripts/install-deps beside the face's
    real file (the source tree's scripts/)."""
    face = face_path()
    return bool(face) and os.path.exists(
        os.path.join(os.path.dirname(os.path.realpath(face)), "install-deps"))


def install_packages(missing):
    """Installs the missing Debian packages with apt-get (from the source tree only); an
    error message, or None."""
    print(f"{PROGRAM}: installing {' '.join(missing)} with apt-get", file=sys.stderr)
    prefix = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    lock = ["-o", "DPkg::Lock::Timeout=600"]
    try:
        subprocess.run(prefix + ["apt-get", "update", "-qq"] + lock, env=env, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(prefix + ["apt-get", "install", "-y", "-qq"] + lock + missing, env=env,
                       check=True, stdout=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError) as error:
        return f"{' '.join(missing)} could not be installed ({error})"
    importlib.invalidate_caches()
    if missing_packages():
        return f"{' '.join(missing)} installed but still not importable by {sys.executable}"
    return None


def ensure_packages():
    """Makes netCDF4 and matplotlib importable: from the source tree by installing Debian's
    packages, installed by naming the packages to install (status 3)."""
    missing = missing_packages()
    if not missing:
        return
    face = face_path()
    if sys.executable != DEBIAN_PYTHON and os.path.exists(DEBIAN_PYTHON) and os.path.isfile(face):
        # The Debian packages serve Debian's interpreter only.
        os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON, face] + sys.argv[1:])
    if in_source_tree():
        problem = install_packages(missing)
        if problem:
            sys.exit(cli.fail(PROGRAM, problem, cli.EXIT_NO_PACKAGES))
    cli.require(PROGRAM, NEEDED)


def parse_arguments(argv):
    parser = cli.ArgumentParser(PROGRAM, HELP_TEXT)
    parser.add_argument("granules", nargs="+", metavar="GRANULE")
    parser.add_argument("--row", type=int, metavar="N")
    parser.add_argument("--station", metavar="ID")
    parser.add_argument("--time", metavar="YYYY-MM-DDTHH:MM")
    parser.add_argument("--skewt", action="store_true")
    parser.add_argument("--top-pressure", type=float, metavar="HPA")
    parser.add_argument("--min-temperature", type=float, metavar="C")
    parser.add_argument("--max-temperature", type=float, metavar="C")
    parser.add_argument("--output", metavar="PNG")
    parser.add_argument("--no-coastlines", action="store_true")
    arguments = parser.parse_intermixed_args(argv)
    if arguments.row is not None and arguments.station is not None:
        parser.error("a sounding is picked by --row or by --station, not both")
    if arguments.time is not None and arguments.station is None:
        parser.error("--time picks a launch of the station that --station names")
    if not arguments.skewt and arguments.station is not None and arguments.time is None:
        parser.error("--station without --time overlays the station's soundings: "
                     "only with --skewt")
    if len(arguments.granules) > 1 and (not arguments.skewt or arguments.station is None):
        parser.error("several granules only with --skewt --station")
    framing = [f"--{name.replace('_', '-')}" for name in ("top_pressure", "min_temperature",
                                                          "max_temperature")
               if getattr(arguments, name) is not None]
    if framing and not arguments.skewt:
        parser.error(f"{framing[0]} frames the skew-T: only with --skewt")
    return parser, arguments


def coastline_file():
    """The coastline shapefile of an installed cartopy's data, or None; never downloads."""
    if importlib.util.find_spec("cartopy") is None:
        return None
    import cartopy
    for key in ("pre_existing_data_dir", "data_dir", "repo_data_dir"):
        base = cartopy.config.get(key)
        for relative in COASTLINE_FILES:
            if base and os.path.isfile(os.path.join(base, relative)):
                return os.path.join(base, relative)
    return None


def main(argv=None):
    parser, arguments = parse_arguments(argv)
    ensure_packages()
    from ..io import errors, table, text
    from ..io import output as output_file
    from ..io.granule import read_granule
    from ..plots import quicklook, skewt

    if arguments.skewt:
        low, high = skewt.DEFAULT_TEMPERATURE_RANGE
        arguments.temperature_range = (
            low if arguments.min_temperature is None else arguments.min_temperature,
            high if arguments.max_temperature is None else arguments.max_temperature)
        try:
            skewt.frame(arguments.top_pressure, arguments.temperature_range)
        except ValueError as error:
            parser.error(str(error))
    if arguments.station is not None:
        # As the granule's ids are read: a byte that is not UTF-8 as \xNN.
        arguments.station = text.argument(arguments.station)
    asked = None
    if arguments.time is not None:
        try:
            asked = skewt.parse_time(arguments.time)
        except ValueError as error:
            parser.error(f"--time: {error}")
    for granule in arguments.granules:
        if not os.path.isfile(granule):
            return cli.fail(PROGRAM, f"{granule}: no such file")
    first = arguments.granules[0]
    name = "skewt.png" if arguments.skewt else "quicklook.png"
    output = arguments.output or os.path.join(os.path.dirname(first) or ".", name)
    try:
        if arguments.skewt:
            granules = [read_granule(path, skewt.NEEDED_VARIABLES,
                                     optional=skewt.OPTIONAL_VARIABLES)
                        for path in arguments.granules]
            figure = skewt.skewt(granules, row=arguments.row, station=arguments.station,
                                 time=asked, top=arguments.top_pressure,
                                 temperature_range=arguments.temperature_range)
        else:
            figure = None
            granule = read_granule(first, quicklook.NEEDED_VARIABLES)
            row, note = arguments.row or 0, None
            if arguments.station is not None:
                launch, = skewt.select_launches(skewt.read_launches(granule, first),
                                                station=arguments.station, time=asked)
                row, note = launch["row"], f"nearest launch to {asked:%Y-%m-%d %H:%M}Z"
            data = quicklook.granule_data(granule, row)
    except errors.SoundingSelectionError as error:
        where = first if len(arguments.granules) == 1 else "the granules"
        return cli.fail(PROGRAM, f"{where}: {error}", cli.EXIT_USAGE)
    except (table.TableMissingError, errors.NotAGranuleError, errors.UnsettledDayError,
            errors.PairLockTimeout) as error:
        return cli.fail(PROGRAM, str(error))
    except (OSError, ValueError, KeyError, IndexError) as error:
        return cli.fail(PROGRAM, f"{first} cannot be read as a sonde granule: {error}")
    if figure is None and data["rows"] > 0 and not 0 <= row < data["rows"]:
        return cli.fail(PROGRAM, f"the granule has rows 0 to {data['rows'] - 1}, not {row}",
                        cli.EXIT_USAGE)
    # The picture goes through the one writer: replaced whole, a device written in place.
    try:
        # The temporary's ending tells matplotlib the format (PNG for a name without
        # one, such as /dev/stdout): given no ending, it would write NAME.png instead.
        with output_file.replacing(output, prefix=f".{PROGRAM}-",
                                   suffix=os.path.splitext(output)[1] or ".png") as temporary:
            if figure is not None:
                figure.savefig(temporary)
            else:
                quicklook.draw(data, row, temporary,
                               None if arguments.no_coastlines else coastline_file(), note)
    except output_file.Interrupted as interruption:
        return cli.fail(PROGRAM, str(interruption), interruption.status)
    except OSError as error:
        return cli.fail(PROGRAM, str(output_file.failure(output, error)))
    print(output)
    return cli.EXIT_OK
