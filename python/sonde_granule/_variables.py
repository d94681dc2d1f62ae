"""The granule's variable table, as the build writes it from the converter's own table.

``variables.json`` beside this module (where ``cmake --install`` puts it), or the
file named by the environment variable ``SONDE_VARIABLES_JSON`` (a build tree).
"""

import functools
import json
import os
import warnings

TABLE_NAME = "variables.json"
# Without the table the values are read the same; the granule keeps its own attributes.
NO_TABLE = {"global_attributes_cf": {}, "launch_time": {"name": "launch_time", "attributes": {}},
            "missing_markers": {"byte": -128, "short": -32768, "int": -32768, "float": -32768.0},
            "variables": {}}


TABLE_VARIABLE = "SONDE_VARIABLES_JSON"
FORMAT_VERSION = 1


class VariableTableWarning(UserWarning):
    """The granule's variable table was not found: no CF attributes are added."""


def _table_path():
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), TABLE_NAME)
    if os.path.isfile(beside):
        return beside
    named = os.environ.get(TABLE_VARIABLE)
    if named and os.path.isfile(named):
        return named
    raise FileNotFoundError(
        f"the granule's variable table is missing: no {beside}, and "
        + (f"{TABLE_VARIABLE}={named} names no file" if named else f"{TABLE_VARIABLE} is not set")
        + " (the build writes it as sonde_variables.json; cmake --install puts it beside the reader)")


@functools.lru_cache(maxsize=None)
def variable_table():
    """The table as a dict: format_version, global_attributes_cf, missing_markers,
    launch_time and variables (name -> type, dimensions, attributes, cf_attributes).
    When it is missing, a VariableTableWarning says where it was looked for, and
    the granules are read without CF attributes."""
    try:
        path = _table_path()
    except FileNotFoundError as error:
        warnings.warn(f"{error}: granules are read without CF attributes", VariableTableWarning,
                      stacklevel=2)
        return NO_TABLE
    with open(path, encoding="utf-8") as f:
        table = json.load(f)
    if table.get("format_version") != FORMAT_VERSION:
        raise ValueError(f"{path}: format_version {table.get('format_version')!r}, "
                         f"this reader reads version {FORMAT_VERSION}")
    return table


def day_protocol():
    """The converter's names in a day directory, as the build writes them beside the
    variables: ``lock_file``, the byte of its pair lock (``pair_lock_byte``) and the
    journals of a pair being put in place or left half-way (``unsettled_journals``).
    Without the table no day is opened: reading unlocked could mix two pairs."""
    protocol = variable_table().get("day_directory")
    if protocol is None:
        raise RuntimeError(
            "the granule's variable table names no day_directory (lock file, pair lock, journals): "
            "no day is opened without them; install the table written by this version's build")
    return protocol
