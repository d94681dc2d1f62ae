#!/usr/bin/env bash
# scripts/quicklook draws a PNG from a sample granule; its profile points leave
# out missing values. Exits 77 (skipped) when its Debian packages cannot be installed.
# Usage: test_quicklook.sh SONDE_GRANULE SONDE_SAMPLE
set -uo pipefail

granule_exe=$(realpath "$1")
sample_exe=$(realpath "$2")
quicklook="$(cd "$(dirname "$0")/.." && pwd)/scripts/quicklook"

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

# The profile points: missing values (-32768), fill values, NaN and pressures
# that are not positive are left out; the rest stay in order.
points=$(/usr/bin/python3 - "$quicklook" <<'EOF'
import importlib.machinery, importlib.util, sys
loader = importlib.machinery.SourceFileLoader("quicklook", sys.argv[1])
module_plan = importlib.util.spec_from_loader("quicklook", loader)
quicklook = importlib.util.module_from_spec(module_plan)
loader.exec_module(quicklook)
p, v = quicklook.profile_points(
    [5, 10, -32768, 500, 850, 9.96921e36, 0, 1000, -32768],
    [220.5, -32768, 250, float("nan"), 280.25, 281, 282, 290.5, -32768])
print(" ".join(f"{a:g}:{b:g}" for a, b in zip(p, v)))
EOF
)
check "profile points ($points)" test "$points" = "5:220.5 850:280.25 1000:290.5"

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
titles=$(/usr/bin/python3 - "$quicklook" "$type2" "$rows" <<'PYTHON'
import importlib.machinery, importlib.util, sys
loader = importlib.machinery.SourceFileLoader("quicklook", sys.argv[1])
module_plan = importlib.util.spec_from_loader("quicklook", loader)
quicklook = importlib.util.module_from_spec(module_plan)
loader.exec_module(quicklook)
last = int(sys.argv[3]) - 1
for row in (0, last - 2, last):
    print(quicklook.row_title(quicklook.read_granule(sys.argv[2], row), row))
print(" ".join(str(quicklook.launch_time_text(t)) for t in (120000, 0, 234500, 123045, 240000, 126000, -1)))
print("yes" if quicklook.coastline_file() else "no")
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
CASES
"$quicklook" --skewt --row $((rows - 1)) --output "$tmp/wrong.png" "$type2" >/dev/null 2>"$tmp/err"
check "--skewt of a row without a sounding gives 2" test $? -eq 2
check "and says so ($(cat "$tmp/err"))" test "$(cat "$tmp/err")" = "sonde-quicklook: $type2: row $((rows - 1)) holds no sounding"
check "no PNG from wrong choices" test ! -e "$tmp/wrong.png"

# Installed, it finds the diagrams in the installed Python package, without xarray.
mkdir -p "$tmp/installed/bin" "$tmp/installed/site"
cp "$quicklook" "$tmp/installed/bin/sonde-quicklook"
cp -r "$(dirname "$quicklook")/../python/sonde_granule" "$tmp/installed/site/"
check "installed, --skewt draws with the installed package" \
    env PYTHONPATH="$tmp/installed/site" "$tmp/installed/bin/sonde-quicklook" --skewt --row 1 \
    --output "$tmp/installed.png" "$granule"
check "a PNG from the installed script" test -n "$(png_size "$tmp/installed.png")"

# The help is laid out as the other programs' is: no argparse headings.
help=$("$quicklook" --help)
check "--help has the Options heading of the other programs" grep -qx "Options (--name=value or --name value):" <<<"$help"
check "--help has no argparse headings" test -z "$(grep -E '^(positional arguments|options|optional arguments):' <<<"$help")"
check "--help names every option" test "$(grep -cE '^  (--row|--station|--time|--skewt|--output|--no-coastlines|-h, --help|--version)' <<<"$help")" -eq 8
check "--help lines fit 80 columns" test "$(awk 'length > 80' <<<"$help" | wc -l)" -eq 0

# The map's legend lies below the map: it covers no launch position.
legend=$(/usr/bin/python3 - "$quicklook" "$granule" <<'PYTHON'
import importlib.machinery, importlib.util, sys
loader = importlib.machinery.SourceFileLoader("quicklook", sys.argv[1])
quicklook = importlib.util.module_from_spec(importlib.util.spec_from_loader("quicklook", loader))
loader.exec_module(quicklook)
figure = quicklook.figure_of(quicklook.read_granule(sys.argv[2], 5), 5)
figure.canvas.draw()
renderer = figure.canvas.get_renderer()
map_axes = figure.axes[0]
box = map_axes.get_legend().get_window_extent(renderer)
frame = map_axes.get_window_extent(renderer)
print("clear" if box.y1 <= frame.y0 or box.x1 <= frame.x0 or box.x0 >= frame.x1 else "covers")
PYTHON
)
check "the map's legend is clear of the map ($legend)" test "$legend" = clear

# Installed (no scripts/install-deps beside it), it never runs apt-get: it names what
# is missing. python3 -S leaves Debian's packages off the module path.
cp "$quicklook" "$tmp/sonde-quicklook"
output=$(/usr/bin/python3 -S "$tmp/sonde-quicklook" --output "$tmp/x.png" "$granule" 2>&1)
status=$?
check "installed, missing packages give 3 ($status)" test "$status" -eq 3
check "installed, the missing packages are named ($output)" test "$output" = \
    "sonde-quicklook: missing Debian package(s): python3-netcdf4 python3-matplotlib (apt-get install python3-netcdf4 python3-matplotlib)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
