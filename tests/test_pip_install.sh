#!/usr/bin/env bash
# The reader installed with pip, offline, into a venv that sees Debian's xarray
# (--system-site-packages): imported from the venv, with its variable table, its
# xarray engine and the project's version.
# Usage: test_pip_install.sh PYTHON_DIST_DIR SONDE_GRANULE SONDE_SAMPLE VERSION
set -uo pipefail
dist=$1 granule=$(realpath "$2") sample=$(realpath "$3") version=$4
# shellcheck source=tests/shell_checks.sh
source "$(dirname "$0")/shell_checks.sh"

if ! /usr/bin/python3 -c 'import ensurepip, setuptools, xarray, netCDF4' 2>/dev/null; then
    echo "SKIPPED: needs Debian python3-venv, python3-setuptools, python3-xarray, python3-netcdf4"
    exit 77
fi
/usr/bin/python3 -m venv --system-site-packages "$tmp/venv" || { echo "venv failed"; exit 1; }
# A copy: pip builds in the directory it is given.
cp -r "$dist" "$tmp/dist"
"$tmp/venv/bin/python" -m pip install -q --no-build-isolation --no-index "$tmp/dist" >"$tmp/pip.log" 2>&1
check "pip installs the reader offline ($(tail -n 3 "$tmp/pip.log"))" test $? -eq 0

mkdir -p "$tmp/day/out.dir"
(cd "$tmp/day" && "$sample" --day 20240115 --soundings 5 --seed 3 >/dev/null &&
    "$granule" 20240114 20240115 20240116 >/dev/null) || { echo "the converter failed"; exit 1; }
# From an empty directory, without PYTHONPATH or SONDE_VARIABLES_JSON.
cd "$tmp" || exit 1
out=$(env -u PYTHONPATH -u SONDE_VARIABLES_JSON "$tmp/venv/bin/python" -W error - <<PY 2>&1
import os, sonde_granule, xarray as xr
print(os.path.dirname(sonde_granule.__file__).startswith("$tmp/venv/"))
print(sonde_granule.__version__)
ds = xr.open_dataset("day/out.dir/20240115/sonde.nc", engine="sonde_granule")
print(ds["temperature"].attrs["standard_name"])
print(ds.sizes["Num_Collocations"])
PY
)
check "the venv's package, its table, its engine ($out)" \
    test "$out" = "True
$version
air_temperature
5"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
