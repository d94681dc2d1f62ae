"""The facts of the granule and of its day directory, as the build writes them.

Every name, marker, fill value, dimension, constant and per-variable property
that the package and its programs need comes from ``variables.json``, which the
build writes from the converter's own table (``sonde/granule_variables.def``
and ``publish/day_protocol.h``): nothing here spells a fact of the format.

The table is looked for in this order:

1. ``variables.json`` beside the package (where ``cmake --install``, pip and the
   Debian package put it);
2. the file named by the environment variable ``SONDE_VARIABLES_JSON``;
3. ``sonde_variables.json`` in a build directory (``build*``) of the source
   tree the package lies in, the newest first (running the programs from a
   source checkout).

Errors: :class:`TableMissingError` (a ``FileNotFoundError``) when none is
found, ``ValueError`` when it is of another format version.
"""

import functools
import json
import os

TABLE_NAME = "variables.json"
BUILD_TABLE_NAME = "sonde_variables.json"
TABLE_VARIABLE = "SONDE_VARIABLES_JSON"
FORMAT_VERSION = 1

PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class TableMissingError(FileNotFoundError):
    """The granule's variable table (variables.json) was not found."""


def _candidates():
    yield os.path.join(PACKAGE_DIR, TABLE_NAME)
    named = os.environ.get(TABLE_VARIABLE)
    if named:
        yield named
    # A source checkout: python/sonde_granule beside the build directories.
    root = os.path.dirname(os.path.dirname(PACKAGE_DIR))
    if os.path.isfile(os.path.join(root, "CMakeLists.txt")):
        try:
            names = sorted(os.listdir(root))
        except OSError:
            names = []
        built = [os.path.join(root, name, BUILD_TABLE_NAME) for name in names
                 if name.startswith("build")]
        # The newest first: the build the checkout was last built in.
        built = [path for path in built if os.path.isfile(path)]
        yield from sorted(built, key=lambda path: -os.stat(path).st_mtime_ns)


def table_path():
    """The path of the table, or TableMissingError saying where it was looked for."""
    for path in _candidates():
        if os.path.isfile(path):
            return path
    beside = os.path.join(PACKAGE_DIR, TABLE_NAME)
    named = os.environ.get(TABLE_VARIABLE)
    raise TableMissingError(
        f"the granule's variable table is missing: no {beside}, and "
        + (f"{TABLE_VARIABLE}={named} names no file" if named else f"{TABLE_VARIABLE} is not set")
        + f" (the build writes it as {BUILD_TABLE_NAME}; cmake --install puts it beside the package)")


@functools.lru_cache(maxsize=None)
def variable_table():
    """The whole table as a dict (see the module's docstring for where it is read)."""
    path = table_path()
    with open(path, encoding="utf-8") as f:
        table = json.load(f)
    if table.get("format_version") != FORMAT_VERSION:
        raise ValueError(f"{path}: format_version {table.get('format_version')!r}, "
                         f"this package reads version {FORMAT_VERSION}")
    return table


def _section(name):
    section = variable_table().get(name)
    if section is None:
        raise ValueError(f"{table_path()} has no {name!r}: install the table written by this "
                         "version's build")
    return section


# ---- The day directory ----

def day_protocol():
    """What every program that touches a day directory agrees on: ``output_directory``
    (``out.dir``), ``granule_file``, ``index_file``, ``lock_file``, ``run_lock_byte``,
    ``pair_lock_byte``, ``lock_wait_seconds``, ``staging_prefix``, ``staging_suffix``,
    ``unsettled_journals`` and ``done_journal``."""
    return _section("day_directory")


def granule_file():
    return day_protocol()["granule_file"]


def index_file():
    return day_protocol()["index_file"]


def output_files():
    """The pair a run puts in place, granule first."""
    protocol = day_protocol()
    return (protocol["granule_file"], protocol["index_file"])


def input_files():
    """The converter's three inputs, in its order: a list of {role, name, day_offset}."""
    return _section("input_files")


def file_types():
    """{record_length_offset, record_lengths {length text: type code}, decoded_type}."""
    return _section("file_types")


def file_type_of(record_length):
    """The file type code of a unified sonde file of records of record_length bytes, or None."""
    return file_types()["record_lengths"].get(str(record_length))


# ---- Values ----

def dimensions():
    """The granule's dimension names: rows, levels, lpw, tropopause, gfs."""
    return _section("dimensions")


def row_dimension():
    return dimensions()["rows"]


def level_dimension():
    return dimensions()["levels"]


def missing_marker(type_name):
    """The converter's missing marker of a value type (byte, short, int, float)."""
    return _section("missing_markers")[type_name]


def marker_attribute(type_name):
    """The global attribute that announces the missing marker of a value type."""
    return _section("marker_attributes")[type_name]


def fill_value(type_name):
    """The netCDF library's default fill value of a value type: a row no pass reached."""
    return _section("fill_values")[type_name]


def standard_pressures():
    """The format's standard pressure levels (hPa), in the record's order."""
    return tuple(_section("standard_pressures"))


def magnus():
    """The constants of the converter's saturation vapour pressure (Magnus form):
    e0_hpa, a, b_celsius, epsilon_g_per_kg, zero_celsius_k."""
    return _section("magnus")


def match_output():
    """sonde-match's fixed output columns and its --at-pressure position columns."""
    return _section("match_output")


# ---- Variables ----

def variables():
    """name -> {type, dimensions, decoding, attributes, cf_attributes, kind[, bounds]}."""
    return variable_table()["variables"]


def variable(name):
    return variables()[name]


def kind(name):
    """How analysis treats a variable: continuous, direction, flag, count or identity."""
    return variables()[name]["kind"]


def bounds(name):
    """A variable's physical bounds (low, high) in its granule units, or None."""
    found = variables()[name].get("bounds")
    return tuple(found) if found else None


def level_variables():
    """The names of the variables of the merged level profile, in the granule's order."""
    levels = level_dimension()
    return [name for name, entry in variables().items() if levels in entry["dimensions"]]
