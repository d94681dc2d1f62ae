#!/usr/bin/env bash
# sonde-sample's command line: its numbers and its day are checked, it never
# overwrites an existing input file without --force, and it has --version; --archive
# writes one file a day.
# Usage: test_sample_cli.sh SONDE_SAMPLE
set -uo pipefail

sample_exe=$(realpath "$1")
# shellcheck source=tests/shell_checks.sh
source "$(dirname "$0")/shell_checks.sh"
contains() { grep -qF -- "$2" <<<"$1"; }

# Wrong command lines: exit status 2, the message on standard error, no file written.
# Each case: arguments | the message's first line.
while IFS='|' read -r arguments message; do
    rm -rf "$tmp/bad" && mkdir "$tmp/bad"
    # shellcheck disable=SC2086
    error=$("$sample_exe" --dir "$tmp/bad" $arguments 2>&1 >/dev/null)
    status=$?
    check "$arguments gives 2 ($status)" test "$status" -eq 2
    check "$arguments: $message" test "$(head -n 1 <<<"$error")" = "sonde-sample: $message"
    check "$arguments writes nothing" test -z "$(ls -A "$tmp/bad")"
done <<'CASES'
--day 20240230|--day 20240230: not a day (yyyymmdd)
--day 20230229|--day 20230229: not a day (yyyymmdd)
--day 20241301|--day 20241301: not a day (yyyymmdd)
--day 2024011|--day 2024011: not a day (yyyymmdd)
--day 20240115x|--day 20240115x: not a day (yyyymmdd)
--day 20240115 --soundings -1|--soundings -1: not a number from 0 to 1000000
--day 20240115 --soundings 12x|--soundings 12x: not a number from 0 to 1000000
--day 20240115 --soundings 1000001|--soundings 1000001: not a number from 0 to 1000000
--day 20240115 --neighbours 99999999999|--neighbours 99999999999: not a number from 0 to 1000000
--day 20240115 --baseday-share 101|--baseday-share 101: not a number from 0 to 100
--day 20240115 --seed -3|--seed -3: not a number from 0 to 18446744073709551615
--soundings 3|--day is missing
--day 20240115 --bogus|unknown option --bogus
--day 20240115 --seed|option --seed needs a value
--day 20240115 --force=yes|option --force takes no value
--day 20240115 extra|unexpected argument extra
--from 20240101 --to 20240102|--from and --to need --archive
--archive x --from 20240101|--archive needs --from and --to
--archive x --from 20240103 --to 20240102|--from 20240103 is after --to 20240102
--archive x --day 20240101 --from 20240101 --to 20240102|--day and --archive exclude each other
--archive x --from 20240101 --to 20240230|--to 20240230: not a day (yyyymmdd)
CASES
# The usage follows the message.
error=$("$sample_exe" --bogus 2>&1 >/dev/null)
check "the usage follows a wrong command line" \
    test "$(sed -n 2p <<<"$error")" = "Usage: sonde-sample --day YYYYMMDD [OPTION]..."
check "a leap day is a day" "$sample_exe" --day 20240229 --soundings 2 --dir "$tmp/bad" >/dev/null

check "--version" test "$("$sample_exe" --version)" = "sonde-sample 1.0.0"
check "--help exits 0" "$sample_exe" --help >/dev/null

# Existing files are never overwritten without --force, whichever of the three exists.
mkdir -p "$tmp/day"
"$sample_exe" --day 20240115 --soundings 4 --seed 1 --dir "$tmp/day" >/dev/null
for name in raob_before.file raob_baseday.file raob_after.file; do
    rm -rf "$tmp/one" && mkdir "$tmp/one"
    echo "keep me" >"$tmp/one/$name"
    error=$("$sample_exe" --day 20240115 --dir "$tmp/one" 2>&1 >/dev/null)
    status=$?
    check "an existing $name gives 1 ($status)" test "$status" -eq 1
    check "the message names $name" \
        test "$error" = "sonde-sample: $tmp/one/$name exists; --force replaces it"
    check "$name is kept" test "$(cat "$tmp/one/$name")" = "keep me"
    check "no other file is written next to $name" test "$(ls -A "$tmp/one" | wc -l)" -eq 1
done
# A dangling link is an existing name: nothing is written through it.
rm -rf "$tmp/link" && mkdir "$tmp/link"
ln -s "$tmp/elsewhere" "$tmp/link/raob_after.file"
"$sample_exe" --day 20240115 --dir "$tmp/link" >/dev/null 2>&1
check "a dangling link gives 1" test $? -eq 1
check "nothing is written through the link" test ! -e "$tmp/elsewhere"

# --force replaces the files with the ones asked for.
cp "$tmp/day/raob_baseday.file" "$tmp/before_force"
check "--force succeeds" "$sample_exe" --day 20240115 --soundings 9 --seed 2 --force --dir "$tmp/day" >/dev/null
replaced=yes
cmp -s "$tmp/before_force" "$tmp/day/raob_baseday.file" && replaced=no
check "--force replaced the files" test "$replaced" = yes

# --archive: one file a day, raob_yyyymmdd.file, each the baseday file of that day's
# --day run with the same options; across a month's end.
check "--archive succeeds" "$sample_exe" --archive "$tmp/archive" --from 20240130 --to 20240202 \
    --soundings 6 --seed 3 >/dev/null
check "--archive writes the four days and nothing else" test "$(ls "$tmp/archive" | tr '\n' ' ')" = \
    "raob_20240130.file raob_20240131.file raob_20240201.file raob_20240202.file "
for day in 20240130 20240131 20240201 20240202; do
    rm -rf "$tmp/one_day" && mkdir "$tmp/one_day"
    "$sample_exe" --day "$day" --soundings 6 --seed 3 --dir "$tmp/one_day" >/dev/null
    check "raob_$day.file is the baseday file of --day $day" \
        cmp -s "$tmp/archive/raob_$day.file" "$tmp/one_day/raob_baseday.file"
done
cp "$tmp/archive/raob_20240201.file" "$tmp/kept.file"
error=$("$sample_exe" --archive "$tmp/archive" --from 20240201 --to 20240203 --seed 9 2>&1 >/dev/null)
status=$?
check "an archive file that exists gives 1 ($status)" test "$status" -eq 1
check "and is named" contains "$error" "sonde-sample: $tmp/archive/raob_20240201.file exists; --force replaces it"
check "nothing is written: no new day" test ! -e "$tmp/archive/raob_20240203.file"
check "nothing is written: the old day is kept" cmp -s "$tmp/kept.file" "$tmp/archive/raob_20240201.file"
check "--force replaces them" "$sample_exe" --archive "$tmp/archive" --from 20240201 --to 20240203 \
    --seed 9 --force >/dev/null
check "and writes the new day" test -f "$tmp/archive/raob_20240203.file"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
