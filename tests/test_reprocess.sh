#!/usr/bin/env bash
# scripts/reprocess over five generated days, one archive file missing: the day
# and its two neighbours fail and are reported, the others succeed; --resume after
# restoring the file redoes only the failed days. Also the progress lines, --stale
# on touched inputs, two invocations over one OUT, an interrupted invocation,
# input warnings and --strict, the empty stand-in for a missing neighbour and the
# command-line checks.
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
check "20240102 succeeds" contains "$output" "  20240102  ok, "
check "20240106 succeeds" contains "$output" "  20240106  ok, "
check "20240103 fails on its day after" \
    contains "$output" "  20240103  FAILED  missing input: $archive/raob_20240104.file (day after)"
check "20240104 fails on its own file" \
    contains "$output" "  20240104  FAILED  missing input: $archive/raob_20240104.file (day)"
check "20240105 fails on its day before" \
    contains "$output" "  20240105  FAILED  missing input: $archive/raob_20240104.file (day before)"
check "the summary counts" contains "$output" "2 of 5 days succeeded, 3 failed."
check "failed days without an earlier granule name none" \
    test "$(grep -c '  2024010[345]  FAILED .*remain' <<<"$output")" -eq 0
# One line per day as it finishes, numbered in the order they finish.
progress=$(grep -oE '^\[[0-9]+/5\] 2024010[2-6]: (ok|FAILED)' <<<"$output" | cut -d/ -f1 | tr -d '[' | tr '\n' ' ')
check "a progress line per finished day, counting up ($progress)" test "$progress" = "1 2 3 4 5 "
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
check "the summary says in words what the day wrote" \
    test "$(grep '^  20240102  ' <<<"$output")" = "  20240102  ok, $total soundings written"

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
check "20240102 not rerun" contains "$output" "  20240102  ok, $total soundings written (done before, not rerun)"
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
output=$("$reprocess" --exe /bin/false 20240106 20240106 "$archive" "$out" 2>&1)
check "a failing rerun keeps the earlier granule" test -f "$out/20240106/sonde.nc"
made=$(date -u -r "$out/20240106/sonde.nc" '+%Y-%m-%d %H:%M UTC')
check "and its summary says which earlier granules remain" contains "$(grep '^  20240106  FAILED' <<<"$output")" \
    "; the earlier sonde.nc and Collocation_Info.nc (of $made) remain in $out/20240106"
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
    contains "$output" "20240106  ok, "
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
check "pattern with a directory" contains "$output" "  20240102  ok, $total soundings written"

# ---- GNU parallel's --bar and --eta: on a terminal only, never on a day's line ----
# The lines a terminal shows for a typescript: a carriage return goes back to
# the line's start, ESC [ K erases to its end, what is written over stays.
shown_lines() {
    python3 -c '
import re, sys
for raw in open(sys.argv[1], encoding="utf-8", errors="replace").read().split("\n"):
    cells, at = [], 0
    for token in re.findall(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b.|.", raw, re.S):
        if token == "\r":
            at = 0
        elif token.startswith("\x1b"):
            if token.endswith("K"):
                del cells[at:]
        else:
            cells[at:at + 1] = [token]
            at += 1
    print("".join(cells))' "$1"
}
for case in "--bar|100%" "--eta|ETA:"; do
    option=${case%%|*}
    # Standard error to a file: no display, no escape code, no /dev/tty error.
    "$reprocess" "$option" --exe "$granule_exe" 20240102 20240103 "$archive" "$tmp/out-$option" \
        >"$tmp/stdout" 2>"$tmp/stderr"
    check "$option without a terminal: no escape code" \
        test -z "$(grep -l $'[\e\r]' "$tmp/stdout" "$tmp/stderr")"
    check "$option without a terminal: no tty error" lacks "$(cat "$tmp/stderr")" "tty"
    check "$option without a terminal: says there is no display" \
        contains "$(cat "$tmp/stderr")" "standard error is not a terminal, no progress display"
    check "$option without a terminal: the days run" contains "$(cat "$tmp/stdout")" "2 of 2 days succeeded"
    # On a terminal (script(1) gives the run one): the display, and every day's
    # line alone on its line as the terminal shows it.
    script -qec "$(printf '%q ' "$reprocess" "$option" -j 1 --exe "$granule_exe" 20240102 20240104 \
        "$archive" "$tmp/tty-$option")" /dev/null </dev/null >"$tmp/typescript" 2>&1
    shown=$(shown_lines "$tmp/typescript")
    check "$option on a terminal gives its progress display" contains "$shown" "${case#*|}"
    check "$option on a terminal: the days run" contains "$shown" "3 of 3 days succeeded"
    day_lines=$(grep -E '2024010[234]: (ok|FAILED)' <<<"$shown")
    check "$option on a terminal: three day lines, each alone on its line (${day_lines@Q})" \
        test "$(grep -cE '^\[[123]/3\] 2024010[234]: ok, [0-9]+ soundings written$' <<<"$day_lines")" -eq 3 \
        -a "$(wc -l <<<"$day_lines")" -eq 3
done

# ---- --stale: a touched input redoes exactly the three days that read it ----
stamp() { stat -c %Y.%i "$out/$1/sonde.nc"; }
before_102=$(stamp 20240102)
before_106=$(stamp 20240106)
lines_before=$(grep -c -- '--one-day' "$out/reprocess.joblog")
touch "$archive/raob_20240104.file"
output=$("$reprocess" --stale --exe "$granule_exe" 20240102 20240106 "$archive" "$out" 2>&1)
status=$?
echo "$output"
check "stale run succeeds" test "$status" -eq 0
check "three days are stale" contains "$output" "5 days, 20240102 to 20240106: 3 to run (stale)"
new_jobs=$(tail -n +$((lines_before + 1)) "$out/reprocess.joblog" | awk '{print $NF}' | sort | tr '\n' ' ')
check "exactly the days that read the touched file ran ($new_jobs)" \
    test "$new_jobs" = "20240103 20240104 20240105 "
check "an up-to-date day says it was not rerun" \
    contains "$output" "  20240102  ok, $total soundings written (up to date, not rerun)"
check "20240102 untouched by --stale" test "$(stamp 20240102)" = "$before_102"
check "20240106 untouched by --stale" test "$(stamp 20240106)" = "$before_106"
output=$("$reprocess" --stale --exe "$granule_exe" 20240102 20240106 "$archive" "$out" 2>&1)
check "nothing is stale right after a stale run" contains "$output" "0 to run (stale)"
# An input given an older time is not newer than the granule; a neighbour newer
# by a fraction of a second is.
touch -d '2001-01-01' "$archive/raob_20240101.file"
newer=$(stat -c %.9Y "$out/20240106/sonde.nc" | awk '{printf "%.9f", $1 + 0.001}')
touch -d "@$newer" "$archive/raob_20240107.file"
output=$("$reprocess" --stale --exe "$granule_exe" 20240102 20240106 "$archive" "$out" 2>&1)
check "an older input changes nothing, a newer neighbour redoes its day" \
    contains "$output" "5 days, 20240102 to 20240106: 1 to run (stale)"
check "the day after the touched neighbour ran" contains "$output" "[1/1] 20240106: ok"
# A day without output is not outdated: --stale alone leaves it, with --resume it runs.
mv "$out/20240104" "$tmp/held_back.day"
output=$("$reprocess" --stale --exe "$granule_exe" 20240103 20240105 "$archive" "$out" 2>&1)
status=$?
check "a day without output is not run by --stale alone" \
    contains "$output" "  20240104  NOT RUN  no complete output and not outdated"
check "and the run says so in its status" test "$status" -eq 1
check "the count line names it" contains "$output" "2 of 3 days succeeded, 0 failed, 1 not run."
output=$("$reprocess" --stale --resume --exe "$granule_exe" 20240103 20240105 "$archive" "$out" 2>&1)
check "--stale --resume runs it" contains "$output" "3 days, 20240103 to 20240105: 1 to run (resume, stale)"
check "and it succeeds" contains "$output" "3 of 3 days succeeded, 0 failed."
rm -rf "$tmp/held_back.day"
# A day made with an empty stand-in is outdated once the missing file is there,
# even when the file keeps an older time (cp -p, rsync -t).
touch -d '2001-01-01' "$tmp/held_back.file"
mv "$tmp/held_back.file" "$archive/raob_20240107.file"
output=$("$reprocess" --stale --exe "$granule_exe" 20240106 20240106 "$archive" "$tmp/out3" 2>&1)
check "the stand-in day is stale once its file is back" contains "$output" "1 to run (stale)"
check "and is made without the stand-in" \
    lacks "$(cat "$tmp/out3/logs/20240106.status")" "stand-in"

# ---- One invocation per day of OUT ----
# A converter that waits for a release file before running the real one.
cat >"$tmp/held-granule" <<EOF
#!/bin/bash
while [ ! -e "$tmp/release" ]; do sleep 0.1; done
exec "$granule_exe" "\$@"
EOF
chmod +x "$tmp/held-granule"
race_out="$tmp/race out"
"$reprocess" --exe "$tmp/held-granule" 20240102 20240103 "$archive" "$race_out" >"$tmp/first.txt" 2>&1 &
first_pid=$!
for _ in $(seq 100); do
    [ "$(cat "$race_out"/logs/2024010[23].status 2>/dev/null | grep -c '^running')" -eq 2 ] && break
    sleep 0.1
done
output=$("$reprocess" --exe "$granule_exe" 20240103 20240104 "$archive" "$race_out" 2>&1)
status=$?
echo "$output"
check "an overlapping invocation ends at once with status 3 ($status)" test "$status" -eq 3
check "it names the running invocation" contains "$output" \
    "days 20240102 to 20240103 are being reprocessed by another invocation (pid $first_pid on"
check "it changed nothing" test ! -e "$race_out/logs/20240104.status"
check "the running day stays running" grep -q '^running' "$race_out/logs/20240103.status"
output=$("$reprocess" --exe "$granule_exe" 20240105 20240105 "$archive" "$race_out" 2>&1)
check "an invocation over other days of the same OUT runs (a job array's tasks)" \
    contains "$output" "1 of 1 days succeeded, 0 failed."
touch "$tmp/release"
wait "$first_pid"
status=$?
check "the first invocation completes" test "$status" -eq 0
check "with both its days" contains "$(cat "$tmp/first.txt")" "2 of 2 days succeeded, 0 failed."

# Two invocations of one day started together, over archives with different
# soundings: one runs, the other reports the lock; the pair in place is whole
# and from one run; a file beside it survives.
mkdir -p "$tmp/other archive"
for day in 20240101 20240102 20240103; do
    "$sample_exe" --day "$day" --soundings 30 --seed 5 --force --dir "$tmp/gen" >/dev/null
    mv "$tmp/gen/raob_baseday.file" "$tmp/other archive/raob_$day.file"
done
total_other=$(($(selected 20240102 "$tmp/other archive/raob_20240101.file") +
    $(selected 20240102 "$tmp/other archive/raob_20240102.file") +
    $(selected 20240102 "$tmp/other archive/raob_20240103.file")))
check "the two archives give different days" test "$total_other" -ne "$total"
mkdir -p "$race_out/20240102"
echo picture >"$race_out/20240102/quicklook.png"
for round in 1 2 3 4; do
    "$reprocess" --exe "$granule_exe" 20240102 20240102 "$archive" "$race_out" >"$tmp/a.txt" 2>&1 &
    a=$!
    "$reprocess" --exe "$granule_exe" 20240102 20240102 "$tmp/other archive" "$race_out" >"$tmp/b.txt" 2>&1 &
    b=$!
    wait "$a"
    status_a=$?
    wait "$b"
    status_b=$?
    statuses="$(printf '%s\n' "$status_a" "$status_b" | sort | tr '\n' ' ')"
    check "round $round: one runs, one reports the lock ($statuses)" test "$statuses" = "0 3 "
    expected=$total
    if [ "$status_b" -eq 0 ]; then expected=$total_other; fi
    check "round $round: sonde.nc from the run that ran" \
        contains "$(ncdump -h "$race_out/20240102/sonde.nc")" "Num_Collocations = $expected ;"
    check "round $round: Collocation_Info.nc from the same run" \
        contains "$(ncdump -h "$race_out/20240102/Collocation_Info.nc")" "Num_Collocations = $expected ;"
    check "round $round: the status agrees" grep -q "^ok $expected soundings" "$race_out/logs/20240102.status"
done
check "a rerun keeps the other files of the day's directory" \
    test "$(cat "$race_out/20240102/quicklook.png")" = picture
# A claim left by an invocation that was killed (its lock is free) is cleared.
echo "20240101 20241231 99999 elsewhere 2024-01-01T00:00:00Z" >"$race_out/locks/run.killed"
output=$("$reprocess" --exe "$granule_exe" 20240102 20240102 "$archive" "$race_out" 2>&1)
check "a dead invocation's claim does not block" contains "$output" "1 of 1 days succeeded"
check "and is removed" test ! -e "$race_out/locks/run.killed"

# ---- Interrupted (Ctrl-C): no day is shown as done that this invocation did not run ----
# A converter that stages its outputs as the real one does, hangs, and removes
# its staging directory when it is sent SIGINT or SIGTERM.
cat >"$tmp/hung-granule" <<EOF
#!/bin/bash
staging="out.dir/\$2/.sonde-granule.hung\$\$.tmp"
mkdir -p "\$staging"
stop() { kill \$! 2>/dev/null; rm -rf "\$staging"; exit \$1; }
trap 'stop 130' INT
trap 'stop 143' TERM
echo "\$2" >>"$tmp/started"
sleep 61.25 &
wait
EOF
chmod +x "$tmp/hung-granule"
declare -A before=()
for day in 20240102 20240103 20240104 20240105; do before[$day]=$(stamp "$day"); done
# In its own process group, with SIGINT not ignored, as from a terminal.
# shellcheck disable=SC2016  # perl code, not shell
setsid perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV' \
    "$reprocess" -j 2 --exe "$tmp/hung-granule" 20240102 20240105 "$archive" "$out" \
    >"$tmp/interrupted.txt" 2>&1 &
runner=$!
for _ in $(seq 150); do
    [ -f "$tmp/started" ] && [ "$(wc -l <"$tmp/started")" -ge 2 ] && break
    sleep 0.1
done
kill -INT -- "-$(ps -o pgid= "$runner" | tr -d ' ')"
wait "$runner"
status=$?
output=$(cat "$tmp/interrupted.txt")
echo "$output"
check "an interrupted invocation ends with 130 ($status)" test "$status" -eq 130
check "it says it was interrupted" contains "$output" "Interrupted by SIGINT."
mapfile -t started_days <"$tmp/started"
for day in "${started_days[@]}"; do
    check "$day, running, is reported as interrupted" \
        contains "$(grep "^  $day  " <<<"$output")" "FAILED  interrupted by SIG"
    check "$day: no temporary left" test -z "$(find "$out/$day" -name '.*.tmp')"
done
check "the days not started are reported as not run" \
    test "$(grep -c "NOT RUN  the invocation ended before this day started" <<<"$output")" -eq 2
check "no day is shown as ok" lacks "$(sed -n '/^Summary:/,$p' <<<"$output")" " ok "
check "the count line" contains "$output" "0 of 4 days succeeded, 2 failed, 2 not run."
check "no converter left running" test -z "$(pgrep -f 'sleep 61.25')"
check "no working directory left" test ! -e "$out/work"
for day in 20240102 20240103 20240104 20240105; do
    check "$day: the earlier granule is kept" test "$(stamp "$day")" = "${before[$day]}"
done
output=$("$reprocess" --resume -j 2 --exe "$granule_exe" 20240102 20240106 "$archive" "$out" 2>&1)
check "--resume redoes the four days" contains "$output" "5 days, 20240102 to 20240106: 4 to run (resume)"
check "--resume completes them" contains "$output" "5 of 5 days succeeded, 0 failed."

# ---- Input warnings are marked; --strict is passed on ----
mkdir -p "$tmp/damaged"
cp "$archive"/raob_2024010[123].file "$tmp/damaged/"
truncate -s -100 "$tmp/damaged/raob_20240103.file"
output=$("$reprocess" --exe "$granule_exe" 20240102 20240102 "$tmp/damaged" "$tmp/out8" 2>&1)
echo "$output"
check "a day with a damaged input is marked" \
    contains "$(grep '^  20240102  ' <<<"$output")" " soundings written; 1 input warning (see $tmp/out8/logs/20240102.log)"
check "the summary counts the days with warnings" contains "$output" "1 day with input warnings"
check "the day still succeeds" contains "$output" "1 of 1 days succeeded, 0 failed."
# A converter that knows --strict, records its arguments and, with --strict,
# fails on the warning.
cat >"$tmp/strict-granule" <<EOF
#!/bin/bash
if [ "\$1" = --help ]; then echo "  --strict   fail on a warning about a damaged input"; echo "  --cf"; exit 0; fi
echo "\$*" >>"$tmp/strict-args"
if [ "\$1" = --strict ]; then
    echo "Warning: raob_after.file is shorter than its header says: 1 of its 9 records are missing."
    exit 1
fi
exec "$granule_exe" "\$@"
EOF
chmod +x "$tmp/strict-granule"
output=$("$reprocess" --strict --exe "$tmp/strict-granule" 20240102 20240102 "$tmp/damaged" "$tmp/out8" 2>&1)
status=$?
check "--strict is passed on before the days" test "$(tail -n 1 "$tmp/strict-args")" = "--strict 20240101 20240102 20240103"
check "a --strict day with a warning fails" test "$status" -eq 1
check "its summary line gives the warning" contains "$output" \
    "  20240102  FAILED  1 input warning with --strict: Warning: raob_after.file is shorter"
"$reprocess" --exe "$tmp/strict-granule" 20240102 20240102 "$tmp/damaged" "$tmp/out8" >/dev/null 2>&1
check "without --strict nothing is added" test "$(tail -n 1 "$tmp/strict-args")" = "20240101 20240102 20240103"
# A converter without --strict would read it as a day: refused before any day runs.
output=$("$reprocess" --strict --exe "$granule_exe" 20240102 20240102 "$tmp/damaged" "$tmp/out9" 2>&1)
status=$?
if "$granule_exe" --help | grep -q -- --strict; then
    check "the converter's --strict fails the damaged day" contains "$output" "1 input warning with --strict"
else
    check "--strict with a converter that lacks it is refused ($status)" test "$status" -eq 2
    check "and says why" contains "$output" "has no --strict option"
    check "no day ran" test ! -e "$tmp/out9/logs/20240102.status"
fi

# ---- --cf is passed on to the converter, and its granules carry the CF view ----
output=$("$reprocess" --cf --strict --exe "$tmp/strict-granule" 20240102 20240102 "$archive" "$tmp/out10" 2>&1)
check "--cf is passed on with --strict before the days" \
    test "$(tail -n 1 "$tmp/strict-args")" = "--strict --cf 20240101 20240102 20240103"
output=$("$reprocess" --cf --exe "$granule_exe" 20240102 20240102 "$archive" "$tmp/out10" 2>&1)
check "the --cf day succeeds" contains "$output" "1 of 1 days succeeded, 0 failed."
check "its granule carries the CF view" contains "$(ncdump -h "$tmp/out10/20240102/sonde.nc")" \
    ':Conventions = "CF-1.10" ;'
output=$("$reprocess" --slurm --cf --exe "$granule_exe" 20240102 20240103 "$archive" "$tmp/out11" 2>&1)
check "the Slurm script passes --cf on" contains "$output" "--cf"

# ---- Slurm: an array job script, one task per day, each without GNU parallel ----
slurm_out="$tmp/slurm out"
output=$("$reprocess" --slurm -j 2 --exe "$granule_exe" 20240102 20240106 "$archive" "$slurm_out" 2>&1)
echo "$output"
check "the array covers the five days, two at a time" contains "$output" "#SBATCH --array=0-4%2"
check "nothing ran" test ! -e "$slurm_out/20240102"
# Task 2 is the third day, run as sbatch would; a GNU parallel that only says it ran.
mkdir -p "$tmp/spy"
printf '#!/bin/sh\necho ran >>"%s/parallel-ran"\nexit 1\n' "$tmp" >"$tmp/spy/parallel"
chmod +x "$tmp/spy/parallel"
(cd "$tmp" && SLURM_ARRAY_TASK_ID=2 PATH="$tmp/spy:$PATH" bash <<<"$output") >"$tmp/task.txt" 2>&1
check "task 2 reprocesses 20240104" contains "$(cat "$tmp/task.txt")" "1 of 1 days succeeded"
check "task 2 wrote its day" test -f "$slurm_out/20240104/sonde.nc"
check "task 2 wrote no other day" test "$(find "$slurm_out" -name sonde.nc | wc -l)" -eq 1
check "task 2 ran without GNU parallel" test ! -e "$tmp/parallel-ran"
# After a run with failures, the summary and --slurm --resume give the failed days' indices.
mv "$archive/raob_20240104.file" "$tmp/held_back.file"
output=$("$reprocess" --no-parallel --exe "$granule_exe" 20240102 20240106 "$archive" "$slurm_out" 2>&1)
check "a run that is no Slurm task gives no array indices" lacks "$output" "--array"
check "and says to rerun with --resume" contains "$output" "Rerun with --resume to redo only the days not done."
output=$(SLURM_ARRAY_JOB_ID=7 "$reprocess" --no-parallel --exe "$granule_exe" 20240103 20240103 "$archive" \
    "$slurm_out" 2>&1)
check "a Slurm task says to submit again with --resume" \
    contains "$output" "Submit again with --submit --resume to redo only the days not done."
output=$("$reprocess" --slurm --resume --exe "$granule_exe" 20240102 20240106 "$archive" "$slurm_out" 2>&1)
check "--slurm --resume holds only those days" contains "$output" "#SBATCH --array=1-3"
mv "$tmp/held_back.file" "$archive/raob_20240104.file"
# --sbatch-option adds #SBATCH lines, in order, after the script's own (which they may override).
output=$("$reprocess" --slurm --sbatch-option --partition=short --sbatch-option='--time=2:00:00' \
    --sbatch-option "-A project 7" --exe "$granule_exe" 20240102 20240103 "$archive" "$slurm_out" 2>&1)
check "--sbatch-option lines follow the script's own" test "$(grep '^#SBATCH' <<<"$output" | tail -n 4)" = \
    "$(printf '#SBATCH --output="%s/logs/slurm-%%A_%%a.out"\n#SBATCH --partition=short\n#SBATCH --time=2:00:00\n#SBATCH -A project 7' "$(cd "$slurm_out" && pwd -P)")"
check "without --sbatch-option the script has its four #SBATCH lines" \
    test "$("$reprocess" --slurm --exe "$granule_exe" 20240102 20240103 "$archive" "$slurm_out" 2>&1 |
        grep -c '^#SBATCH')" -eq 4
for case in $'--time=1\nrm -rf /|not one sbatch option' 'partition=short|not one sbatch option' \
    '--time=1 NOSLURM|needs --slurm or --submit'; do
    value=${case%%|*}
    if [[ $value == *NOSLURM ]]; then
        output=$("$reprocess" --sbatch-option "${value% NOSLURM}" --exe "$granule_exe" 20240102 20240103 \
            "$archive" "$slurm_out" 2>&1)
    else
        output=$("$reprocess" --slurm --sbatch-option "$value" --exe "$granule_exe" 20240102 20240103 \
            "$archive" "$slurm_out" 2>&1)
    fi
    status=$?
    check "--sbatch-option ${value@Q} is refused with status 2 ($status)" test "$status" -eq 2
    check "--sbatch-option ${value@Q}: ${case#*|}" contains "$output" "${case#*|}"
    check "--sbatch-option ${value@Q}: no script" lacks "$output" "#SBATCH"
done
# OUT on the #SBATCH --output line, read as sbatch reads such a line (its own
# words, not a shell's: quotes group, a backslash escapes, an unquoted # starts a
# comment) and then as a filename pattern (%% is one %): the task logs go below
# OUT whatever its name holds. shlex in POSIX mode splits words by the same rules.
sbatch_words() {  # sbatch_words LINE: the words after #SBATCH, one per line
    python3 -c 'import shlex, sys; print("\n".join(shlex.split(sys.argv[1][len("#SBATCH"):], comments=True)))' "$1"
}
# shellcheck disable=SC2016  # names that hold shell syntax, kept as they are
for name in "out put" "50% done" "it's \"here\"" "run #2" 'a $(touch x) `b` ;c' $'tab\there'; do
    odd_out="$tmp/odd/$name"
    mkdir -p "$odd_out"
    output=$("$reprocess" --slurm --exe "$granule_exe" 20240102 20240103 "$archive" "$odd_out" 2>&1)
    status=$?
    if [[ $name == *$'\t'* ]]; then
        check "--slurm refuses OUT ${name@Q} ($status)" test "$status" -eq 2
        check "--slurm OUT ${name@Q}: says why" contains "$output" "holds a control character"
        continue
    fi
    check "--slurm with OUT ${name@Q} succeeds ($status)" test "$status" -eq 0
    words=$(sbatch_words "$(grep '^#SBATCH --output' <<<"$output")")
    resolved=$(cd "$odd_out" && pwd -P)
    check "--slurm OUT ${name@Q}: one sbatch word, the path as it is (${words@Q})" \
        test "$words" = "--output=${resolved//%/%%}/logs/slurm-%A_%a.out"
done
# A stand-in for sbatch that keeps the script it is given.
mkdir -p "$tmp/fake-slurm"
printf '#!/bin/sh\ncat >"%s/submitted.sh"\necho "Submitted batch job 42"\n' "$tmp" >"$tmp/fake-slurm/sbatch"
chmod +x "$tmp/fake-slurm/sbatch"
# A newline in OUT would end the #SBATCH line and start a line of the shell:
# refused, and nothing of it runs whatever becomes of the output.
for mode in --slurm --submit; do
    evil_out="$tmp/evil"$'\n'"touch $tmp/injected"$'\n'"x"
    output=$(PATH="$tmp/fake-slurm:$PATH" "$reprocess" "$mode" --exe "$granule_exe" 20240102 20240103 \
        "$archive" "$evil_out" 2>&1)
    status=$?
    check "$mode: OUT with a newline is refused with status 2 ($status)" test "$status" -eq 2
    check "$mode: OUT with a newline: says why" contains "$output" \
        "holds a control character (such as a newline), which an #SBATCH line cannot carry"
    check "$mode: OUT with a newline: no job script" lacks "$output" "#!/bin/bash"
    (cd "$tmp" && SLURM_ARRAY_TASK_ID=0 bash <<<"$output") >/dev/null 2>&1
    if [ -f "$tmp/submitted.sh" ]; then
        (cd "$tmp" && SLURM_ARRAY_TASK_ID=0 bash "$tmp/submitted.sh") >/dev/null 2>&1
    fi
    check "$mode: OUT with a newline: no command of it ran" test ! -e "$tmp/injected"
    check "$mode: OUT with a newline: nothing was made" test -z "$(find "$tmp" -maxdepth 1 -name 'evil*')"
    rm -f "$tmp/submitted.sh"
done
output=$("$reprocess" --slurm --exe "$granule_exe" 20240102 20240103 "$archive" "$tmp/back\\slash" 2>&1)
status=$?
check "--slurm refuses an OUT with a backslash ($status)" test "$status" -eq 2
check "and says why" contains "$output" "holds a backslash, which turns off the %A and %a"
# --submit hands the script to sbatch.
output=$(PATH="$tmp/fake-slurm:$PATH" "$reprocess" --submit --exe "$granule_exe" 20240102 20240103 \
    "$archive" "$slurm_out" 2>&1)
check "--submit reports sbatch's answer" contains "$output" "Submitted batch job 42"
check "--submit gave sbatch the script" grep -q "^#SBATCH --array=0-1$" "$tmp/submitted.sh"

# ---- Installed: the converter installed beside the script comes before PATH ----
mkdir -p "$tmp/prefix/bin" "$tmp/elsewhere"
cp "$reprocess" "$tmp/prefix/bin/sonde-reprocess"
# The package where the copy's package_dir ("../python", from its own directory) finds it.
ln -s "${reprocess%/scripts/reprocess}/python" "$tmp/prefix/python"
ln -s "$granule_exe" "$tmp/prefix/bin/sonde-granule"
printf '#!/bin/sh\nexit 1\n' >"$tmp/elsewhere/sonde-granule"
chmod +x "$tmp/elsewhere/sonde-granule"
output=$(PATH="$tmp/elsewhere:$PATH" "$tmp/prefix/bin/sonde-reprocess" 20240102 20240102 \
    "$archive" "$tmp/out10" 2>&1)
check "the installed script runs the converter beside it" contains "$output" "1 of 1 days succeeded"
# The empty stand-in for a missing neighbour is written by the sonde-sample beside
# the converter: one that fails fails the day, saying so; none at all is refused.
mkdir -p "$tmp/prefix2/bin"
cp "$reprocess" "$tmp/prefix2/bin/sonde-reprocess"
ln -s "${reprocess%/scripts/reprocess}/python" "$tmp/prefix2/python"
printf '#!/bin/sh\nexec %q "$@"\n' "$granule_exe" >"$tmp/prefix2/bin/sonde-granule"
printf '#!/bin/sh\necho "no room" >&2\nexit 1\n' >"$tmp/prefix2/bin/sonde-sample"
chmod +x "$tmp/prefix2/bin/sonde-granule" "$tmp/prefix2/bin/sonde-sample"
output=$("$tmp/prefix2/bin/sonde-reprocess" --allow-missing-neighbours 20240107 20240107 "$archive" \
    "$tmp/out12" 2>&1)
status=$?
check "a stand-in that cannot be written fails the day ($status)" test "$status" -eq 1
check "and the summary says so" contains "$(grep '^  20240107  FAILED' <<<"$output")" \
    "the empty stand-in for the missing day after 20240108 could not be written"
check "the day's transcript has sonde-sample's message" grep -q "no room" "$tmp/out12/logs/20240107.log"
check "no working directory is left" test ! -e "$tmp/out12/work"
rm "$tmp/prefix2/bin/sonde-sample"
output=$(PATH=/usr/bin:/bin "$tmp/prefix2/bin/sonde-reprocess" --allow-missing-neighbours 20240107 20240107 \
    "$archive" "$tmp/out13" 2>&1)
status=$?
check "--allow-missing-neighbours without sonde-sample is refused ($status)" test "$status" -eq 2
check "and says why" contains "$output" "sonde-sample not found: --allow-missing-neighbours needs it"

# ---- Guidance: an archive made by sonde-sample, its first and last day, ARCHIVE and OUT swapped ----
"$sample_exe" --archive "$tmp/edges" --from 20240101 --to 20240104 --soundings 6 >/dev/null
check "sonde-sample --archive makes the layout reprocess reads" test -f "$tmp/edges/raob_20240104.file"
edges=$(realpath "$tmp/edges")
output=$("$reprocess" --exe "$granule_exe" -j 2 20240101 20240104 "$tmp/edges" "$tmp/edges-out" 2>&1)
status=$?
check "the archive's first and last day fail ($status)" test "$status" -eq 1
check "the inner days succeed" contains "$output" "2 of 4 days succeeded, 2 failed."
check "the first day: --allow-missing-neighbours" contains "$output" \
    "20240101: the archive begins here, without $edges/raob_20231231.file (the day before). Rerun with --resume --allow-missing-neighbours to make 20240101 with an empty file standing in for it."
check "the last day: --allow-missing-neighbours" contains "$output" \
    "20240104: the archive ends here, without $edges/raob_20240105.file (the day after). Rerun with --resume --allow-missing-neighbours to make 20240104 with an empty file standing in for it."
check "no --resume alone for them" lacks "$output" "Rerun with --resume to redo"
output=$("$reprocess" --exe "$granule_exe" --resume --allow-missing-neighbours 20240101 20240104 \
    "$tmp/edges" "$tmp/edges-out" 2>&1)
check "with --allow-missing-neighbours they succeed" contains "$output" "4 of 4 days succeeded, 0 failed."
# A rerun over the whole archive without the option: the edge days fail, and
# the summary says that their granules of the earlier run remain.
output=$("$reprocess" --exe "$granule_exe" -j 2 20240101 20240104 "$tmp/edges" "$tmp/edges-out" 2>&1)
for day in 20240101 20240104; do
    made=$(date -u -r "$tmp/edges-out/$day/sonde.nc" '+%Y-%m-%d %H:%M UTC')
    check "$day fails again and its earlier granules remain" contains "$(grep "^  $day  FAILED" <<<"$output")" \
        "; the earlier sonde.nc and Collocation_Info.nc (of $made) remain in $(realpath "$tmp/edges-out")/$day"
done
# A gap inside the archive is no edge: the file is to be restored, then --resume.
mv "$tmp/edges/raob_20240102.file" "$tmp/edges-held.file"
output=$("$reprocess" --exe "$granule_exe" 20240103 20240103 "$tmp/edges" "$tmp/edges-out" 2>&1)
check "a gap gives --resume" contains "$output" "Rerun with --resume to redo only the days not done."
check "and no --allow-missing-neighbours" lacks "$output" "--allow-missing-neighbours"
mv "$tmp/edges-held.file" "$tmp/edges/raob_20240102.file"

# ARCHIVE and OUT the other way round: refused before anything is written, either way.
mkdir -p "$tmp/swapped-out"
swapped=$(realpath "$tmp/swapped-out")
before=$(ls -A "$tmp/swapped-out" "$tmp/edges" | tr '\n' ' ')
error=$("$reprocess" --exe "$granule_exe" 20240102 20240103 "$tmp/swapped-out" "$tmp/edges" 2>&1 >/dev/null)
status=$?
check "swapped ARCHIVE and OUT give 2 ($status)" test "$status" -eq 2
check "the refusal names the pattern, the first missing path and the order" test "$error" = \
    "sonde-reprocess: ARCHIVE $swapped holds no file of 20240102 to 20240103 by --pattern raob_%Y%m%d.file (the first missing: $swapped/raob_20240102.file); ARCHIVE, the unified sonde files, comes before OUT
Usage: sonde-reprocess [options] FIRST_DAY LAST_DAY ARCHIVE OUT
Run 'sonde-reprocess --help' for the options."
check "nothing is written into either" test "$(ls -A "$tmp/swapped-out" "$tmp/edges" | tr '\n' ' ')" = "$before"
error=$("$reprocess" --exe "$granule_exe" 20240102 20240103 "$tmp/no-such-out" "$tmp/edges" 2>&1 >/dev/null)
check "an ARCHIVE that does not exist names the order" test "$(head -n 1 <<<"$error")" = \
    "sonde-reprocess: ARCHIVE $tmp/no-such-out is not a directory (ARCHIVE, the unified sonde files, comes before OUT)"
check "and creates nothing" test ! -e "$tmp/no-such-out" -a ! -e "$tmp/edges/logs"

# ---- A day run with the names its invocation hands it, and without ----
one_day=("$reprocess" --one-day --archive "$archive" --out "$tmp/handed" --pattern 'raob_%Y%m%d.file'
    --exe "$granule_exe")
output=$(env -u SONDE_REPROCESS_DAY_NAMES "${one_day[@]}" 20240102 2>&1)
check "a day run reads the names itself when none are handed ($output)" \
    grep -q '^ok ' "$tmp/handed/logs/20240102.status"
names=$(cd / && PYTHONPATH="$(dirname "$reprocess")/../python" /usr/bin/python3 -m sonde_granule.programs.reprocess names)
output=$(SONDE_REPROCESS_DAY_NAMES=$names "${one_day[@]}" 20240103 2>&1)
check "a day run takes the names handed ($output)" \
    grep -q '^ok ' "$tmp/handed/logs/20240103.status"
# The day run goes by the names handed, not by its own Python start: told that the
# granule is another file, it finds none.
output=$(SONDE_REPROCESS_DAY_NAMES=${names/GRANULE_FILE=/GRANULE_FILE=other-} \
    "${one_day[@]}" 20240106 2>&1)
check "a day run goes by the names handed ($output)" \
    grep -q '^failed: sonde-granule wrote no complete output' "$tmp/handed/logs/20240106.status"
# Handed names are checked as read ones: a line that is no NAME=value, or a name
# that would be a path, ends the day run before anything is made.
for handed in "${names/GRANULE_FILE=/GRANULE FILE=}" "${names/OUTPUT_DIRECTORY=/OUTPUT_DIRECTORY=..\/}"; do
    output=$(SONDE_REPROCESS_DAY_NAMES=$handed "${one_day[@]}" 20240105 2>&1)
    status=$?
    check "handed names that are not names are refused ($status: $output)" \
        test "$status" -ne 0 -a ! -e "$tmp/handed/logs/20240105.status"
done

# ---- Wrong command lines ----
# Days the calendar does not know: 29 February of a year that is not a leap year
# (1900: divisible by 100, not by 400), a 13th month, a day 31 of a 30-day month,
# day and month 00, a year before 1000 (read by date(1)).
for args in "20230229 20230301 $tmp $tmp/o" "19000229 19000301 $tmp $tmp/o" \
    "20241301 20241301 $tmp $tmp/o" "20240431 20240501 $tmp $tmp/o" \
    "20240100 20240102 $tmp $tmp/o" "20240001 20240102 $tmp $tmp/o" \
    "20240102 20240132 $tmp $tmp/o" "09990231 09990301 $tmp $tmp/o"; do
    # shellcheck disable=SC2086  # the words of each case are meant to split
    error=$("$reprocess" $args 2>&1 >/dev/null)
    check "a day the calendar does not know ($args) is a wrong command line" \
        contains "$error" "is not a day (yyyymmdd)"
done
# 29 February 2000 (divisible by 400) and 2024 are days: the archive has none of them.
for day in 20000229 20240229; do
    error=$("$reprocess" --exe "$granule_exe" "$day" "$day" "$archive" "$tmp/leap" 2>&1 >/dev/null)
    check "$day is a day" lacks "$error" "is not a day"
done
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
project_version=$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
check "--version gives the name and the project's version" \
    test "$("$reprocess" --version)" = "sonde-reprocess $project_version"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
