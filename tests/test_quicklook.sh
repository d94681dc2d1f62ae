#!/usr/bin/env bash
# scripts/quicklook (a face of sonde_granule.programs.quicklook) draws a PNG from a
# sample granule; its profile points leave out missing values. Installed under any
# prefix it finds its package. Exits 77 (skipped) when its Debian packages cannot be
# installed.
# Usage: test_quicklook.sh SONDE_GRANULE SONDE_SAMPLE [BUILD_DIR]
# (BUILD_DIR, for cmake --install: by default the directory of SONDE_GRANULE.)
set -uo pipefail

granule_exe=$(realpath "$1")
sample_exe=$(realpath "$2")
build_dir=$(realpath "${3:-$(dirname "$1")}")
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
quicklook="$source_dir/scripts/quicklook"
# The package's modules, for the checks of its functions.
package_python() {
    PYTHONPATH="$source_dir/python${PYTHONPATH:+:$PYTHONPATH}" /usr/bin/python3 "$@"
}

# shellcheck source=tests/shell_checks.sh
source "$(dirname "$0")/shell_checks.sh"

# A PNG's signature, and its width and height from the IHDR chunk.
png_size() {
    [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || return 1
    local w h
    w=$(od -An -tu1 -j16 -N4 "$1" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
    h=$(od -An -tu1 -j20 -N4 "$1" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
    echo "$w $h"
}

day=20240115
mkdir -p "$tmp/run/out.dir" "$tmp/empty/out.dir"
(cd "$tmp/run" && "$sample_exe" --day "$day" --soundings 40 --seed 3 >/dev/null &&
    "$granule_exe" 20240114 "$day" 20240116 >/dev/null) || { echo "sample run failed"; exit 1; }
granule="$tmp/run/out.dir/$day/sonde.nc"

output=$("$quicklook" --row 5 --output "$tmp/look.png" "$granule" 2>&1)
status=$?
if [ "$status" -eq 3 ]; then
    echo "SKIPPED: python3-netcdf4 and python3-matplotlib cannot be installed here: $output"
    exit 77
fi
check "quicklook succeeds ($output)" test "$status" -eq 0
check "it names the PNG" test "$(tail -n 1 <<<"$output")" = "$tmp/look.png"
size=$(png_size "$tmp/look.png")
check "a PNG is written" test -n "$size"
read -r width height <<<"${size:-0 0}"
check "the picture is wide ($width x $height)" test "$width" -ge 1000 -a "$height" -ge 400
check "the picture is not blank" test "$(stat -c %s "$tmp/look.png")" -gt 30000

# Without --output the PNG goes beside the granule.
output=$("$quicklook" "$granule" 2>&1)
check "default output beside the granule" test -n "$(png_size "$tmp/run/out.dir/$day/quicklook.png")"

# A day without soundings still gives a picture.
(cd "$tmp/empty" && "$sample_exe" --day "$day" --soundings 0 --neighbours 0 >/dev/null &&
    "$granule_exe" 20240114 "$day" 20240116 >/dev/null)
check "empty granule" "$quicklook" --output "$tmp/empty.png" "$tmp/empty/out.dir/$day/sonde.nc"
check "empty granule PNG" test -n "$(png_size "$tmp/empty.png")"

# Rows the granule does not have, files that are no granule.
"$quicklook" --row 40 --output "$tmp/x.png" "$granule" >/dev/null 2>&1
check "row past the end gives 2" test $? -eq 2
"$quicklook" --row -1 --output "$tmp/x.png" "$granule" >/dev/null 2>&1
check "negative row gives 2" test $? -eq 2
echo "not netCDF" >"$tmp/bad.nc"
"$quicklook" --output "$tmp/x.png" "$tmp/bad.nc" >/dev/null 2>&1
check "unreadable granule gives 1" test $? -eq 1
"$quicklook" --output "$tmp/x.png" "$tmp/none.nc" >/dev/null 2>&1
check "missing granule gives 1" test $? -eq 1
check "no PNG from failures" test ! -e "$tmp/x.png"

# The profile points: missing values (NaN, as the granule's missing values and fill
# values are read) and pressures that are not positive are left out; the rest stay
# in order.
points=$(package_python - <<'EOF'
from sonde_granule.plots import quicklook
nan = float("nan")
p, v = quicklook.profile_points(
    [5, 10, nan, 500, 850, nan, 0, 1000, -3],
    [220.5, nan, 250, nan, 280.25, 281, 282, 290.5, 300])
print(" ".join(f"{a:g}:{b:g}" for a, b in zip(p, v)))
EOF
)
check "profile points ($points)" test "$points" = "5:220.5 850:280.25 1000:290.5"
# Drawn from a granule, a row's temperature profile has the levels whose raw pressure
# and temperature are neither the missing marker -32768 nor a fill value.
levels=$(package_python - "$granule" <<'EOF'
import sys
import netCDF4
import numpy as np
from sonde_granule.io.granule import read_granule
from sonde_granule.plots import quicklook
with netCDF4.Dataset(sys.argv[1]) as ds:
    ds.set_auto_maskandscale(False)
    p, t = np.array(ds["pressure"][5], float), np.array(ds["temperature"][5], float)
good = (p != -32768) & (p > 0) & (p < 1e30) & (t != -32768) & (t < 1e30)
data = quicklook.granule_data(read_granule(sys.argv[1], quicklook.NEEDED_VARIABLES), 5)
texts = [text.get_text() for text in quicklook.figure_of(data, 5).axes[1].texts]
print(f"{good.sum()} levels", texts[0], int((p == -32768).sum() + (t == -32768).sum()))
EOF
)
read -r expected_levels _ drawn_levels _ markers <<<"$levels"
check "the drawn temperature profile leaves out the missing values ($levels)" \
    test -n "$drawn_levels" -a "$drawn_levels" = "$expected_levels"
check "row 5 has missing values to leave out ($levels)" test "${markers:-0}" -gt 0

# --version, as help2man reads it: the converter's version.
check "quicklook --version names sonde-quicklook" test "$("$quicklook" --version)" = "sonde-quicklook $("$granule_exe" --version | awk '{print $2}')"

# A day whose raob_before.file is of type 2 (6000-byte records): its 2 soundings of
# the day take the last rows, which hold the library's fill values.
mkdir -p "$tmp/type2/out.dir"
(cd "$tmp/type2" && "$sample_exe" --day "$day" --soundings 10 --seed 4 >/dev/null &&
    /usr/bin/python3 -c '
import struct
words = [0] * 3000
words[35:38] = [2024, 1, 15]
header = struct.pack("<8xi4xi4xi4x", 32, 6000, 2)
with open("raob_before.file", "wb") as f:
    f.write(header + struct.pack("<3000h", *words) * 2)' &&
    "$granule_exe" 20240114 "$day" 20240116 >/dev/null) || echo "type-2 day failed"
type2="$tmp/type2/out.dir/$day/sonde.nc"
rows=$(ncdump -h "$type2" | sed -n 's/.*Num_Collocations = \([0-9]*\) ;.*/\1/p')
check "the type-2 day has rows ($rows)" test "${rows:-0}" -gt 2
check "a row without a sounding is drawn" "$quicklook" --row $((rows - 1)) --output "$tmp/nodata.png" "$type2"

# Titles, launch times and coastlines, through the script's own functions.
coastline_expected=$(/usr/bin/python3 -c 'import os, glob; print("yes" if glob.glob("/usr/share/cartopy/data/shapefiles/gshhs/c/GSHHS_c_L1.shp") and __import__("importlib").util.find_spec("cartopy") else "no")')
titles=$(package_python - "$type2" "$rows" <<'PYTHON'
import sys
from sonde_granule.io.granule import read_granule
from sonde_granule.plots import quicklook
from sonde_granule.programs.quicklook import coastline_file
granule = read_granule(sys.argv[1], quicklook.NEEDED_VARIABLES)
last = int(sys.argv[2]) - 1
for row in (0, last - 2, last):
    print(quicklook.row_title(quicklook.granule_data(granule, row), row))
print(" ".join(str(quicklook.launch_time_text(t)) for t in (120000, 0, 234500, 123045, 240000, 126000, -1)))
print("yes" if coastline_file() else "no")
PYTHON
)
mapfile -t title <<<"$titles"
check "a row's title has its station, 12:00Z-style time and position (${title[0]})" \
    grep -Eq '^Row 0: station [0-9]{5}, 20240115 [0-2][0-9]:[0-5][0-9]Z, [0-9]+\.[0-9]{2}°[NS] [0-9]+\.[0-9]{2}°[EW]$' <<<"${title[0]}"
check "the last decoded row has a sounding (${title[1]})" grep -q "station" <<<"${title[1]}"
check "a fill row says (no data) (${title[2]})" test "${title[2]}" = "Row $((rows - 1)): (no data)"
check "launch times (${title[3]})" test "${title[3]}" = "12:00Z 00:00Z 23:45Z 12:30:45Z None None None"
check "coastlines found exactly when cartopy and its data are installed" \
    test "${title[4]}" = "$coastline_expected"
"$quicklook" --row 0 --output "$tmp/coast.png" "$granule" >/dev/null 2>&1
"$quicklook" --row 0 --no-coastlines --output "$tmp/plain.png" "$granule" >/dev/null 2>&1
differ=no
cmp -s "$tmp/coast.png" "$tmp/plain.png" || differ=yes
check "coastlines change the picture exactly when they are available" test "$differ" = "$coastline_expected"

# ---- The skew-T/log-p view, and soundings picked by station and time ----
output=$("$quicklook" --skewt --row 5 --output "$tmp/skewt.png" "$granule" 2>&1)
check "--skewt succeeds ($output)" test "$output" = "$tmp/skewt.png"
read -r width height <<<"$(png_size "$tmp/skewt.png" || echo 0 0)"
check "the diagram is a PNG of its own size ($width x $height)" test "$width" -ge 800 -a "$height" -ge 800
check "--skewt with a frame of its own (--top-pressure 10, -90 to 40 degrees C)" \
    "$quicklook" --skewt --row 5 --top-pressure 10 --min-temperature -90 --max-temperature=40 \
    --output "$tmp/framed.png" "$granule"
cmp -s "$tmp/skewt.png" "$tmp/framed.png"
check "differs from the usual frame" test $? -ne 0
check "--skewt without --output writes skewt.png beside the granule" \
    test "$("$quicklook" --skewt "$granule" 2>&1)" = "$tmp/run/out.dir/$day/skewt.png"
# The station of row 5 and its launches, as the granule holds them.
read -r station launches <<<"$(/usr/bin/python3 - "$granule" <<'PYTHON'
import sys, netCDF4
with netCDF4.Dataset(sys.argv[1]) as ds:
    ids = [str(s).strip() for s in ds["sonde_station_id"][:]]
    times = [int(t) for t in ds["time"][:]]
print(ids[5], ",".join(f"{times[r] // 10000:02d}:{times[r] // 100 % 100:02d}"
                       for r in range(len(ids)) if ids[r] == ids[5]))
PYTHON
)"
IFS=, read -r -a launch <<<"$launches"
check "the sample day launches station $station twice (${launches})" test "${#launch[@]}" -ge 2
for t in "${launch[@]:0:2}"; do
    check "--station $station --time at its launch $t" \
        "$quicklook" --skewt --station "$station" --time "2024-01-15T$t" --output "$tmp/at-$t.png" "$granule"
done
check "its two launches give two diagrams" \
    test -s "$tmp/at-${launch[0]}.png" -a -s "$tmp/at-${launch[1]}.png"
cmp -s "$tmp/at-${launch[0]}.png" "$tmp/at-${launch[1]}.png"
check "which differ" test $? -ne 0
check "the time as YYYY-MM-DD HH:MMZ is the same time" \
    "$quicklook" --skewt --station "$station" --time "2024-01-15 ${launch[0]}Z" --output "$tmp/same.png" "$granule"
check "and gives the same diagram" cmp -s "$tmp/same.png" "$tmp/at-${launch[0]}.png"
check "--station alone overlays the station's soundings, over several granules" \
    "$quicklook" --skewt --station "$station" --output "$tmp/overlay.png" "$granule" "$type2"
check "the profile view picks a sounding by station and time too" \
    "$quicklook" --station "$station" --time "2024-01-15T${launch[1]}" --output "$tmp/map.png" "$granule"

# Wrong choices: status 2, the reason after the program's name.
while IFS='|' read -r arguments message; do
    # shellcheck disable=SC2086  # the words are meant to split
    err=$("$quicklook" $arguments --output "$tmp/wrong.png" "$granule" 2>&1 >/dev/null)
    status=$?
    check "$arguments gives 2 ($status)" test "$status" -eq 2
    check "$arguments: \"$message\" ($(head -n 1 <<<"$err"))" \
        test "$(head -n 1 <<<"$err")" = "sonde-quicklook: $message"
done <<CASES
--skewt --station 99999|$granule: no sounding of station 99999
--skewt --station 99999 --time 2024-01-15T12:00|$granule: no sounding of station 99999
--skewt --time 2024-01-15T12:00|--time picks a launch of the station that --station names
--skewt --station $station --time 2024-01-15|--time: '2024-01-15' is not a time YYYY-MM-DDTHH:MM
--skewt --row 1 --station $station|a sounding is picked by --row or by --station, not both
--station $station|--station without --time overlays the station's soundings: only with --skewt
--skewt --row 40|$granule: the granule has rows 0 to 39, not 40
--skewt $granule|several granules only with --skewt --station
--skewt --row 1 --top-pressure 0|the top pressure must lie between 0 and 1050 hPa, not 0
--skewt --row 1 --top-pressure 1100|the top pressure must lie between 0 and 1050 hPa, not 1100
--skewt --row 1 --min-temperature 30 --max-temperature 20|the temperature range must run from a lower to a higher temperature, not 30 to 20
--skewt --row 1 --min-temperature 60|the temperature range must run from a lower to a higher temperature, not 60 to 50
--row 1 --top-pressure 10|--top-pressure frames the skew-T: only with --skewt
--row 1 --max-temperature 10|--max-temperature frames the skew-T: only with --skewt
CASES
"$quicklook" --skewt --row $((rows - 1)) --output "$tmp/wrong.png" "$type2" >/dev/null 2>"$tmp/err"
check "--skewt of a row without a sounding gives 2" test $? -eq 2
check "and says so ($(cat "$tmp/err"))" test "$(cat "$tmp/err")" = "sonde-quicklook: $type2: row $((rows - 1)) holds no sounding"
check "no PNG from wrong choices" test ! -e "$tmp/wrong.png"

# A copy of the face finds the package on Python's path (its PACKAGE_DIR, ../python,
# is not there), and draws the diagrams with it.
mkdir -p "$tmp/installed/bin" "$tmp/installed/site"
cp "$quicklook" "$tmp/installed/bin/sonde-quicklook"
cp -r "$source_dir/python/sonde_granule" "$tmp/installed/site/"
check "installed, --skewt draws with the installed package" \
    env PYTHONPATH="$tmp/installed/site" "$tmp/installed/bin/sonde-quicklook" --skewt --row 1 \
    --output "$tmp/installed.png" "$granule"
check "a PNG from the installed script" test -n "$(png_size "$tmp/installed.png")"

# cmake --install under a prefix of its own: the installed face finds the installed
# package and its variables.json, in an environment that names neither.
if [ -f "$build_dir/CMakeCache.txt" ]; then
    cmake --install "$build_dir" --prefix "$tmp/prefix" >/dev/null 2>"$tmp/install.err"
    check "cmake --install --prefix succeeds ($(tail -n 1 "$tmp/install.err"))" \
        test -x "$tmp/prefix/bin/sonde-quicklook"
    output=$(cd "$tmp" && env -u PYTHONPATH -u SONDE_VARIABLES_JSON \
        "$tmp/prefix/bin/sonde-quicklook" --skewt --row 1 --output "$tmp/prefix.png" "$granule" 2>&1)
    check "installed under $tmp/prefix, --skewt draws ($output)" test "$output" = "$tmp/prefix.png"
    check "a PNG from the installed program" test -n "$(png_size "$tmp/prefix.png")"
else
    check "a build directory to install from ($build_dir)" false
fi

# The help is laid out as the other programs' is: no argparse headings.
help=$("$quicklook" --help)
check "--help has the Options heading of the other programs" grep -qx "Options (--name=value or --name value):" <<<"$help"
check "--help has no argparse headings" test -z "$(grep -E '^(positional arguments|options|optional arguments):' <<<"$help")"
check "--help names every option" test "$(grep -cE '^  (--row|--station|--time|--skewt|--top-pressure|--min-temperature|--max-temperature|--output|--no-coastlines|-h, --help|--version)' <<<"$help")" -eq 11
check "--help lines fit 80 columns" test "$(awk 'length > 80' <<<"$help" | wc -l)" -eq 0

# The map's legend lies below the map: it covers no launch position.
legend=$(package_python - "$granule" <<'PYTHON'
import sys
from sonde_granule.io.granule import read_granule
from sonde_granule.plots import quicklook
granule = read_granule(sys.argv[1], quicklook.NEEDED_VARIABLES)
figure = quicklook.figure_of(quicklook.granule_data(granule, 5), 5)
figure.canvas.draw()
renderer = figure.canvas.get_renderer()
map_axes = figure.axes[0]
box = map_axes.get_legend().get_window_extent(renderer)
frame = map_axes.get_window_extent(renderer)
print("clear" if box.y1 <= frame.y0 or box.x1 <= frame.x0 or box.x0 >= frame.x1 else "covers")
PYTHON
)
check "the map's legend is clear of the map ($legend)" test "$legend" = clear

# Where the Debian packages are missing (python3 -S leaves them off the module path):
# installed (no scripts/install-deps beside the face), it never runs apt-get and names
# what is missing; from the source tree it installs them with apt-get. apt-get and sudo
# here only say that they ran; the update succeeds, the install fails.
mkdir -p "$tmp/fakebin"
for tool in apt-get sudo; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\ncase "$*" in *update*) exit 0;; esac\nexit 100\n' \
        "$tool" "$tmp/apt-ran" >"$tmp/fakebin/$tool"
    chmod +x "$tmp/fakebin/$tool"
done
cp "$quicklook" "$tmp/sonde-quicklook"
output=$(PATH="$tmp/fakebin:$PATH" PYTHONPATH="$source_dir/python" \
    /usr/bin/python3 -S "$tmp/sonde-quicklook" --output "$tmp/x.png" "$granule" 2>&1)
status=$?
check "installed, missing packages give 3 ($status)" test "$status" -eq 3
check "installed, the missing packages are named ($output)" test "$output" = \
    "sonde-quicklook: missing Debian package(s): python3-netcdf4 python3-matplotlib (apt-get install python3-netcdf4 python3-matplotlib)"
check "installed, apt-get never runs" test ! -e "$tmp/apt-ran"
output=$(PATH="$tmp/fakebin:$PATH" /usr/bin/python3 -S "$quicklook" --output "$tmp/x.png" "$granule" 2>&1)
status=$?
check "from the source tree, packages that cannot be installed give 3 ($status)" test "$status" -eq 3
check "from the source tree, it installs them with apt-get ($(cat "$tmp/apt-ran" 2>/dev/null))" \
    grep -q "install.* python3-netcdf4 python3-matplotlib" "$tmp/apt-ran"
check "and says it could not ($output)" grep -q "^sonde-quicklook: python3-netcdf4 python3-matplotlib could not be installed" <<<"$output"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
