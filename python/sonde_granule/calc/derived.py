"""Quantities derived from a sounding's level variables, by name, on xarray Datasets.

Each derived variable is a function of :mod:`sonde_granule.calc.thermo` or
:mod:`sonde_granule.calc.wind` (where its formula and reference are) on level
variables of the granule, with CF attributes:

============================  ====================================  ==============================
name                          from                                  standard_name, units
============================  ====================================  ==============================
``dewpoint``                  water_vapor_mixing_ratio, pressure    dew_point_temperature, K
``relative_humidity``         temperature,                          relative_humidity, percent
                              water_vapor_mixing_ratio, pressure    (with respect to water)
``eastward_wind``             wind_direction, wind_speed            eastward_wind, m s-1
``northward_wind``            wind_direction, wind_speed            northward_wind, m s-1
``wind_speed_ms``             wind_speed                            wind_speed, m s-1
============================  ====================================  ==============================

:func:`add_derived` adds them to a Dataset of the reader (``open_granule``,
``open_days``: level variables along the row dimension and ``Levels``) or of
:func:`~sonde_granule.calc.interpolation.to_pressure_levels` and
:func:`~sonde_granule.calc.interpolation.standard_levels` (``pressure`` a
coordinate), lazily on dask arrays.
"""

import numpy as np

from . import thermo, wind

PRESSURE = "pressure"


def _eastward(direction, speed):
    return wind.wind_components(direction, wind.knots_to_m_s(speed))[0]


def _northward(direction, speed):
    return wind.wind_components(direction, wind.knots_to_m_s(speed))[1]


# name -> (function, the variables it takes in order, attributes)
DERIVED = {
    "dewpoint": (thermo.dewpoint_from_mixing_ratio, ("water_vapor_mixing_ratio", PRESSURE),
                 {"standard_name": "dew_point_temperature", "units": "K",
                  "long_name": "dewpoint, from the water vapour mixing ratio and pressure "
                               "(the converter's Magnus formula inverted)"}),
    "relative_humidity": (thermo.relative_humidity,
                          ("temperature", "water_vapor_mixing_ratio", PRESSURE),
                          {"standard_name": "relative_humidity", "units": "percent",
                           "long_name": "relative humidity with respect to water, from "
                                        "temperature, water vapour mixing ratio and pressure "
                                        "(the converter's Magnus formula)"}),
    "eastward_wind": (_eastward, ("wind_direction", "wind_speed"),
                      {"standard_name": "eastward_wind", "units": "m s-1",
                       "long_name": "eastward wind component (u), from wind direction and speed"}),
    "northward_wind": (_northward, ("wind_direction", "wind_speed"),
                       {"standard_name": "northward_wind", "units": "m s-1",
                        "long_name": "northward wind component (v), from wind direction and "
                                     "speed"}),
    "wind_speed_ms": (wind.knots_to_m_s, ("wind_speed",),
                      {"standard_name": "wind_speed", "units": "m s-1",
                       "long_name": "wind speed in m/s, from wind_speed in knots"}),
}


def names():
    """The names of the derived variables."""
    return tuple(DERIVED)


def attributes(name):
    """A derived variable's CF attributes (standard_name, units, long_name)."""
    return dict(DERIVED[name][2])


def inputs(name):
    """The variables a derived variable is computed from, pressure among them where needed."""
    return DERIVED[name][1]


def level_inputs(requested):
    """The level variables to read for the names requested (granule variables and derived
    ones): the granule variables in their order, then the inputs of the derived ones that
    are not among them; pressure left out (every level set has it)."""
    wanted = [name for name in requested if name not in DERIVED]
    for name in requested:
        if name in DERIVED:
            wanted += [n for n in inputs(name) if n != PRESSURE and n not in wanted]
    return wanted


def values_of(name, arrays):
    """The derived variable ``name`` from plain arrays: ``arrays`` maps each of its inputs
    (:func:`inputs`) to an array, all broadcastable together; float32."""
    function, needed, _ = DERIVED[name]
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.asarray(function(*[arrays[n] for n in needed]), dtype=np.float32)


def add_derived(ds, names=None):
    """ds with the derived variables ``names`` (a list of names of :data:`DERIVED`, by
    default all whose inputs ds has) added, float32 with their CF attributes. Raises
    ValueError for a name that is not a derived variable, or whose inputs ds lacks."""
    import xarray as xr

    requested = [names] if isinstance(names, str) else names
    if requested is None:
        requested = [name for name in DERIVED if all(n in ds.variables for n in inputs(name))]
    unknown = [name for name in requested if name not in DERIVED]
    if unknown:
        raise ValueError("no derived variable " + ", ".join(unknown)
                         + " (there are " + ", ".join(DERIVED) + ")")
    added = {}
    for name in requested:
        function, needed, attrs = DERIVED[name]
        lacking = [n for n in needed if n not in ds.variables]
        if lacking:
            raise ValueError(f"{name} needs " + ", ".join(lacking) + ", which the dataset lacks")
        arguments = [ds[n] for n in needed]
        with np.errstate(invalid="ignore", divide="ignore"):
            value = xr.apply_ufunc(function, *arguments, dask="parallelized",
                                   output_dtypes=[np.float64], keep_attrs=False)
        value = value.astype(np.float32)
        value.attrs = dict(attrs)
        added[name] = value
    return ds.assign(added)
