#!/usr/bin/env bash
# sonde-granule --deflate N: the granule holds the same variables and values as
# without the option, stored with shuffle and deflate level N on every variable
# but the string one; without the option no variable has a filter, and the
# collocation index file is the same either way. Wrong levels are refused.
# Usage: test_deflate.sh SONDE_GRANULE SONDE_SAMPLE SONDE_VARIABLES_JSON
set -uo pipefail

granule_exe=$(realpath "$1")
sample_exe=$(realpath "$2")
variables_json=$(realpath "$3")

# The counts, from the variable table (the JSON generated from it): every
# variable, and the numeric ones that take the filters.
count_variables() {
    python3 -c 'import json, sys
variables = json.load(open(sys.argv[1]))["variables"].values()
print(sum(1 for v in variables if sys.argv[2] == "all" or v["type"] != "string"))' \
        "$variables_json" "$1"
}
num_variables=$(count_variables all)
num_filtered=$(count_variables numeric)

# shellcheck source=tests/shell_checks.sh
source "$(dirname "$0")/shell_checks.sh"

contains() { grep -qF -- "$2" <<<"$1"; }
lacks() { ! grep -qF -- "$2" <<<"$1"; }

cd "$tmp" || exit 1
"$sample_exe" --day 20240115 --soundings 150 --neighbours 30 --seed 4 >/dev/null ||
    { echo "sonde-sample failed"; exit 1; }

# run NAME [OPTIONS...]: the converter in its own directory over the same inputs.
run() {
    local name=$1
    shift
    mkdir -p "$name/out.dir"
    ln -sf ../raob_before.file ../raob_baseday.file ../raob_after.file "$name/"
    (cd "$name" && "$granule_exe" "$@" 20240114 20240115 20240116 >transcript.txt 2>&1)
}

run plain
check "the plain run succeeds" test $? -eq 0
plain=plain/out.dir/20240115/sonde.nc
ncdump "$plain" >plain.cdl
header=$(ncdump -hs "$plain")
check "no variable has a filter without --deflate" lacks "$header" "_DeflateLevel"
check "nor shuffle" lacks "$header" "_Shuffle"
variables=$(ncdump -h "$plain" | grep -cE '^\s+(byte|short|int|float|string) ')
check "the granule has $num_variables variables ($variables)" test "$variables" -eq "$num_variables"

for level in 0 1 4 9; do
    run "deflate$level" --deflate "$level"
    check "--deflate $level succeeds" test $? -eq 0
    granule="deflate$level/out.dir/20240115/sonde.nc"
    check "--deflate $level: the same variables and values" diff -q <(ncdump "$granule") plain.cdl
    header=$(ncdump -hs "$granule")
    deflated=$(grep -cF ":_DeflateLevel = $level ;" <<<"$header")
    shuffled=$(grep -cF ':_Shuffle = "true" ;' <<<"$header")
    # At level 0 the library stores no deflate filter, only the shuffle.
    expected=$num_filtered
    if [ "$level" -eq 0 ]; then expected=0; fi
    check "--deflate $level: level $level on $expected variables ($deflated)" test "$deflated" -eq "$expected"
    check "--deflate $level: shuffle on $num_filtered variables ($shuffled)" \
        test "$shuffled" -eq "$num_filtered"
    check "--deflate $level: the string variable has no filter" \
        lacks "$header" "sonde_station_id:_DeflateLevel"
    check "--deflate $level: the index file is unchanged" \
        cmp -s "deflate$level/out.dir/20240115/Collocation_Info.nc" \
        plain/out.dir/20240115/Collocation_Info.nc
done
check "level 4 is smaller than no filter" \
    test "$(stat -c %s deflate4/out.dir/20240115/sonde.nc)" -lt "$(stat -c %s "$plain")"

# Wrong levels: a wrong command line, named on standard error with the usage, status 2,
# nothing written.
for value in 10 -1 x 1.5 ""; do
    run "wrong" --deflate "$value"
    status=$?
    check "--deflate '$value' gives status 2 ($status)" test "$status" -eq 2
    check "--deflate '$value' is named" contains "$(cat wrong/transcript.txt)" \
        "sonde-granule: --deflate needs a level from 0 to 9, not \"$value\""
    check "--deflate '$value' writes nothing" test ! -e wrong/out.dir/20240115
    rm -rf wrong
done
run "wrong" --deflate
check "--deflate without a level gives status 2" test $? -eq 2
rm -rf wrong
run "wrong" --compress 4
check "an unknown option gives status 2" test $? -eq 2
check "and is named" contains "$(cat wrong/transcript.txt)" \
    "sonde-granule: unknown option --compress"
check "an unknown option writes nothing" test ! -e wrong/out.dir/20240115
run "equals" --deflate=4
check "--deflate=4 succeeds" test $? -eq 0
check "--deflate=4 is --deflate 4: level 4 on $num_filtered variables" test \
    "$(ncdump -hs equals/out.dir/20240115/sonde.nc | grep -cF ':_DeflateLevel = 4 ;')" \
    -eq "$num_filtered"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
