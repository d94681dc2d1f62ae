#!/usr/bin/env bash
# scripts/reprocess over five generated days, one archive file missing: the day
# and its two neighbours fail and are reported, the others succeed; --resume after
# restoring the file redoes only the failed days. Also the empty stand-in for a
# missing neighbour and the command-line checks.
# Usage: test_reprocess.sh SONDE_GRANULE SONDE_SAMPLE SONDE_DUMP
set -uo pipefail

granule_exe=$(realpath "$1")
sample_exe=$(realpath "$2")
dump_exe=$(realpath "$3")
reprocess="$(cd "$(dirname "$0")/.." && pwd)/scripts/reprocess"

# shellcheck source=tests/shell_checks.sh
source "$(dirname "$0")/shell_checks.sh"

contains() { grep -qF -- "$2" <<<"$1"; }
lacks() { ! grep -qF -- "$2" <<<"$1"; }

# Archive and output paths with blanks, a quote and a $( to keep the script honest.
archive="$tmp/arch ive 'q' \$(x)"
out="$tmp/out put"
mkdir -p "$archive" "$tmp/gen"
days=(20240101 20240102 20240103 20240104 20240105 20240106 20240107)
for day in "${days[@]}"; do
    "$sample_exe" --day "$day" --soundings 12 --seed "${day: -2}" --force --dir "$tmp/gen" >/dev/null ||
        { echo "sonde-sample failed"; exit 1; }
    mv "$tmp/gen/raob_baseday.file" "$archive/raob_$day.file"
done
mv "$archive/raob_20240104.file" "$tmp/held_back.file"

# ---- First run: 20240104 is missing ----
output=$("$reprocess" -j 2 --exe "$granule_exe" 20240102 20240106 "$archive" "$out" 2>&1)
status=$?
echo "$output"
check "a failed day gives exit status 1" test "$status" -eq 1
check "20240102 succeeds" contains "$output" "  20240102  ok "
check "20240106 succeeds" contains "$output" "  20240106  ok "
check "20240103 fails on its day after" \
    contains "$output" "  20240103  FAILED  missing input: $archive/raob_20240104.file (day after)"
check "20240104 fails on its own file" \
    contains "$output" "  20240104  FAILED  missing input: $archive/raob_20240104.file (day)"
check "20240105 fails on its day before" \
    contains "$output" "  20240105  FAILED  missing input: $archive/raob_20240104.file (day before)"
check "the summary counts" contains "$output" "2 of 5 days succeeded, 3 failed."
for day in 20240102 20240106; do
    check "$day collected" test -f "$out/$day/sonde.nc" -a -f "$out/$day/Collocation_Info.nc"
done
for day in 20240103 20240104 20240105; do
    check "$day not collected" test ! -e "$out/$day"
done
check "the job log has the five days" test "$(grep -c -- '--one-day' "$out/reprocess.joblog")" -eq 5

# The working directory linked the day before, the day and the day after: the
# converter's per-file counts equal what sonde-dump selects in each archive file.
selected() {  # selected DAY FILE: records of FILE that a run for DAY selects
    "$dump_exe" --day "$1" "$2" | sed -n 's/^\([0-9]*\) of [0-9]* records are dated.*/\1/p'
}
log="$out/logs/20240102.log"
check "before file counted" contains "$(cat "$log")" \
    "   Day before:       $(selected 20240102 "$archive/raob_20240101.file")"
check "baseday file counted" contains "$(cat "$log")" \
    "   Baseday:          $(selected 20240102 "$archive/raob_20240102.file")"
check "after file counted" contains "$(cat "$log")" \
    "   Day after:        $(selected 20240102 "$archive/raob_20240103.file")"
total=$(($(selected 20240102 "$archive/raob_20240101.file") +
    $(selected 20240102 "$archive/raob_20240102.file") +
    $(selected 20240102 "$archive/raob_20240103.file")))
check "the granule holds the day's soundings" \
    contains "$(ncdump -h "$out/20240102/sonde.nc")" "Num_Collocations = $total ;"
check "the status file gives the count" grep -q "^ok $total soundings" "$out/logs/20240102.status"

# ---- Resume after restoring the file: only the failed days run again ----
mv "$tmp/held_back.file" "$archive/raob_20240104.file"
before_102=$(stat -c %Y.%i "$out/20240102/sonde.nc")
sleep 1
output=$("$reprocess" --resume -j 2 --exe "$granule_exe" 20240102 20240106 "$archive" "$out" 2>&1)
status=$?
echo "$output"
check "resume succeeds" test "$status" -eq 0
check "resume runs three days" contains "$output" "5 days, 20240102 to 20240106: 3 to run (resume)"
check "the summary counts after resume" contains "$output" "5 of 5 days succeeded, 0 failed."
check "20240102 not rerun" contains "$output" "  20240102  ok $total soundings (done before, not rerun)"
check "20240106 not rerun" contains "$output" "(done before, not rerun)"
check "20240102 untouched" test "$(stat -c %Y.%i "$out/20240102/sonde.nc")" = "$before_102"
for day in 20240103 20240104 20240105; do
    check "$day collected on resume" test -f "$out/$day/sonde.nc"
    check "$day rerun" lacks "$(grep "  $day  " <<<"$output")" "not rerun"
done
new_jobs=$(tail -n 3 "$out/reprocess.joblog" | awk -F'\t' '{print $NF}' | awk '{print $NF}' | sort | tr '\n' ' ')
check "the job log gained exactly the three failed days" test "$new_jobs" = "20240103 20240104 20240105 "
check "the job log has eight runs" test "$(grep -c -- '--one-day' "$out/reprocess.joblog")" -eq 8
check "no working directory left" test ! -e "$out/work"

# A second resume has nothing to do.
output=$("$reprocess" --resume --exe "$granule_exe" 20240102 20240106 "$archive" "$out" 2>&1)
check "nothing left to resume" contains "$output" "0 to run (resume)"

# A day that fails in a later run keeps its earlier output, and a resume redoes it.
"$reprocess" --exe /bin/false 20240106 20240106 "$archive" "$out" >/dev/null 2>&1
check "a failing rerun keeps the earlier granule" test -f "$out/20240106/sonde.nc"
output=$("$reprocess" --resume --exe "$granule_exe" 20240105 20240106 "$archive" "$out" 2>&1)
check "resume redoes the day that failed last" contains "$output" "2 days, 20240105 to 20240106: 1 to run (resume)"
check "and it succeeds" contains "$output" "2 of 2 days succeeded, 0 failed."

# ---- An empty file stands in for a missing neighbour when allowed ----
mv "$archive/raob_20240107.file" "$tmp/held_back.file"
output=$("$reprocess" --exe "$granule_exe" 20240106 20240106 "$archive" "$tmp/out2" 2>&1)
check "without the option the day fails" contains "$output" "20240106  FAILED  missing input"
output=$("$reprocess" --allow-missing-neighbours --exe "$granule_exe" 20240106 20240107 \
    "$archive" "$tmp/out3" 2>&1)
status=$?
echo "$output"
check "the stand-in is noted" \
    contains "$output" "20240106  ok "
check "the stand-in names the day" \
    contains "$(grep '20240106  ok' <<<"$output")" "empty stand-in for the missing day after 20240107"
check "the day itself is never stood in for" \
    contains "$output" "20240107  FAILED  missing input: $archive/raob_20240107.file (day)"
check "the run still fails" test "$status" -eq 1
check "the stand-in holds no record" contains "$(cat "$tmp/out3/logs/20240106.log")" \
    "   Day after:        0"
check "the stand-in is read without a warning" lacks "$(cat "$tmp/out3/logs/20240106.log")" "Warning"

# ---- A pattern with a subdirectory ----
mkdir -p "$tmp/nested/2024"
for day in 20240101 20240102 20240103; do
    cp "$archive/raob_$day.file" "$tmp/nested/2024/sonde $day.bin"
done
output=$("$reprocess" --pattern '%Y/sonde %Y%m%d.bin' --exe "$granule_exe" 20240102 20240102 \
    "$tmp/nested" "$tmp/out4" 2>&1)
check "pattern with a directory" contains "$output" "  20240102  ok $total soundings"

# ---- Wrong command lines ----
for args in "20240102" "2024013 20240102 $tmp $tmp/o" "20240105 20240102 $tmp $tmp/o" \
    "20240230 20240301 $tmp $tmp/o" "--jobs 0 20240102 20240102 $tmp $tmp/o" \
    "--pattern plain 20240102 20240102 $tmp $tmp/o" "--bogus 20240102 20240102 $tmp $tmp/o" \
    "20240102 20240102 $tmp/none $tmp/o" "--exe $tmp/none 20240102 20240102 $tmp $tmp/o"; do
    # shellcheck disable=SC2086  # the words of each case are meant to split
    "$reprocess" $args >/dev/null 2>&1
    status=$?
    check "wrong command line ($args) gives 2, not $status" test "$status" -eq 2
done
check "help" "$reprocess" --help >/dev/null

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
