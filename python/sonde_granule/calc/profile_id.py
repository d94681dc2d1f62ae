"""The profile id of a sounding: unique within a granule and across days.

``STATION_yyyymmddThhmmssZ`` from the station id and the launch time; where two
rows of a granule would get the same id, each also carries its row
(``..._rROW``), and a row without a launch time is ``STATION_DAY_rROW``. The
launch date is the granule's day, so ids of different days never meet.
``sonde-granule --cf`` writes the same ids.
"""

import collections

import numpy as np


def profile_ids(station_ids, launch_times, day, rows):
    """The ids of a granule's rows: station ids (text without padding), launch times
    (datetime64, NaT where missing), the granule's day (yyyymmdd) and the rows."""
    launches = np.asarray(launch_times).astype("datetime64[s]")
    # yyyy-mm-ddThh:mm:ss without its separators (numpy alone: no pandas to import).
    texts = np.char.replace(np.char.replace(np.datetime_as_string(launches, unit="s"), "-", ""),
                            ":", "")
    keys = [None if np.isnat(launch) else f"{station}_{text}Z"
            for station, launch, text in zip(station_ids, launches, texts)]
    counts = collections.Counter(key for key in keys if key is not None)
    ids = []
    for station, key, row in zip(station_ids, keys, rows):
        if key is None:
            ids.append(f"{station}_{int(day)}_r{int(row)}")
        elif counts[key] > 1:
            ids.append(f"{key}_r{int(row)}")
        else:
            ids.append(key)
    return np.array(ids, dtype=object)
