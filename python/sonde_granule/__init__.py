"""Reading sonde granules (``out.dir/<day>/sonde.nc``) with xarray, and the tools around them.

The granule's variables carry no ``_FillValue``. A value is missing in two ways:

- the converter wrote the granule's missing marker, announced by the global
  attributes ``missing_float_value`` (-32768.0 for floats),
  ``missing_integer_value`` (-32768 for ints and shorts) and
  ``missing_byte_value`` (-128 for bytes);
- the row belongs to a sounding of an input file that is not decoded (a file
  of another type than 3): such rows are the last ones and hold the netCDF
  library's default fill values (9.96921e36, -2147483647, -32767, -127, "").

:func:`open_granule` turns both into missing values and gives the granule the
attributes that ``sonde-granule --cf`` writes; :func:`open_days` concatenates
the granules of a range of days, lazily with ``chunks``; the xarray engine
``"sonde_granule"`` opens one granule as open_granule does, lazily;
:func:`matchups` runs sonde-match and gives each match with its sounding;
:func:`standard_levels` and :func:`to_pressure_levels` put the profiles on
pressure levels; :func:`add_derived` adds dewpoint, relative humidity, wind
components and wind speed in m/s; :func:`skewt` draws skew-T/log-p diagrams.

The package is laid out by concern: :mod:`sonde_granule.io` (the variable
table, the day's lock, opening granules and days, the state of a day),
:mod:`sonde_granule.calc` (interpolation, thermodynamics, derived quantities), :mod:`sonde_granule.plots`
(skew-T, quick-look pictures) and :mod:`sonde_granule.programs` (the programs
sonde-inventory, sonde-levels, sonde-quicklook and the decisions of
sonde-reprocess, each a module with a ``main``).
"""

import importlib

# Each public name and the module that defines it, imported on first use: a program
# of the package imports only what it needs (sonde-inventory runs without xarray).
_PUBLIC = {
    "open_granule": "io.days", "open_days": "io.days", "matchups": "io.matchups",
    "standard_levels": "calc.interpolation", "to_pressure_levels": "calc.interpolation",
    "add_derived": "calc.derived",
    "skewt": "plots.skewt", "SondeGranuleBackendEntrypoint": "io.backend",
    "GranuleChangedError": "io.errors", "MissingDaysWarning": "io.errors",
    "NotAGranuleError": "io.errors", "PairLockTimeout": "io.errors",
    "PairLockWarning": "io.errors", "SoundingSelectionError": "io.errors",
    "TableMissingError": "io.errors", "UnsettledDayError": "io.errors",
    "UnreadableDaysWarning": "io.errors",
}
__all__ = list(_PUBLIC)
__version__ = "1.0.0"


def __getattr__(name):
    if name not in _PUBLIC:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(f".{_PUBLIC[name]}", __name__), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_PUBLIC))
