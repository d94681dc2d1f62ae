"""Reading sonde granules (``out.dir/<day>/sonde.nc``) with xarray.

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
pressure levels.
"""

from ._levels import standard_levels, to_pressure_levels
from ._matchups import matchups
from ._reader import (MissingDaysWarning, NotAGranuleError, SondeGranuleBackendEntrypoint,
                      UnsettledDayError, open_days, open_granule)
from ._variables import VariableTableWarning

__all__ = ["open_granule", "open_days", "matchups", "standard_levels", "to_pressure_levels",
           "MissingDaysWarning", "NotAGranuleError", "SondeGranuleBackendEntrypoint",
           "UnsettledDayError", "VariableTableWarning"]
__version__ = "1.0.0"
