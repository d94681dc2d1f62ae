"""Wind as components and in SI units, on numbers and numpy arrays (no files).

The granule gives the wind as the direction it blows from (degrees clockwise from
north, the meteorological convention) and its speed in knots.
"""

import numpy as np

# Metres per second in a knot, exactly: the international knot is one nautical mile
# (1852 m) per hour (BIPM, The International System of Units, 9th ed., table 8).
KNOT_M_S = 1852.0 / 3600.0


def wind_components(direction, speed):
    """Eastward (u) and northward (v) components of a wind blowing from direction
    (degrees, meteorological convention) at speed, in the speed's units:
    u = -s sin(d), v = -s cos(d) (WMO-No. 8, Guide to Meteorological Instruments
    and Methods of Observation, part I, chapter 5, for the convention; Holton &
    Hakim 2013, An Introduction to Dynamic Meteorology, section 1.3, for the
    components). A calm (speed 0) is 0 and 0 whatever its direction; NaN where the
    direction or the speed is missing."""
    radians = np.radians(np.asarray(direction, dtype=float))
    speed = np.asarray(speed, dtype=float)
    return -speed * np.sin(radians), -speed * np.cos(radians)


def knots_to_m_s(speed):
    """A speed in knots in m/s: times 1852/3600 (see KNOT_M_S)."""
    return np.asarray(speed, dtype=float) * KNOT_M_S
