#!/usr/bin/env bash
# scripts/reprocess never follows what someone else planted in OUT and never calls
# an unreadable day done. Planted here: OUT/work and OUT/logs as links to the
# operator's directories, OUT/logs/DAY.log and DAY.status as links to the
# operator's files, OUT/work of another user (as root), a log planted for a run
# as another user (setpriv to nobody); status files that are a FIFO, a link to
# /dev/zero and hold a \xff byte; a granule cut short under --resume and
# --only-needed. Each time the operator's files are checked untouched.
# Usage: test_reprocess_planted.sh SONDE_GRANULE SONDE_SAMPLE
set -uo pipefail

granule_exe=$(realpath "$1")
sample_exe=$(realpath "$2")
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
reprocess="$source_dir/scripts/reprocess"

# shellcheck source=tests/shell_checks.sh
source "$(dirname "$0")/shell_checks.sh"
chmod 755 "$tmp"

contains() { grep -qF -- "$2" <<<"$1"; }
lacks() { ! grep -qF -- "$2" <<<"$1"; }

archive="$tmp/archive"
out="$tmp/out"
operator="$tmp/operator"
mkdir -p "$archive" "$tmp/gen" "$operator/V/20240103"
for day in 20240101 20240102 20240103 20240104 20240105; do
    "$sample_exe" --day "$day" --soundings 12 --seed "${day: -2}" --force --dir "$tmp/gen" >/dev/null ||
        { echo "sonde-sample failed"; exit 1; }
    mv "$tmp/gen/raob_baseday.file" "$archive/raob_$day.file"
done
echo "precious" >"$operator/V/20240103/keep"
echo "the operator's file" >"$operator/file"
operator_state() { find "$operator" -printf '%p %y %s %T@\n' | sort; cat "$operator/file"; }
before=$(operator_state)

run() {  # run OPTION... : the three days 20240102 to 20240104 of OUT
    timeout -k 5 300 "$reprocess" --no-parallel --exe "$granule_exe" "$@" 20240102 20240104 "$archive" "$out" 2>&1
}

output=$(run)
check "the first run makes the three days" contains "$output" "3 of 3 days succeeded"

# ---- Planted directories: nothing is done ----
for name in work logs; do
    mv "$out/$name" "$tmp/$name.held" 2>/dev/null || true
    ln -s "$operator/V" "$out/$name"
    rm -rf "$out/20240103"
    output=$(run --only-needed)
    status=$?
    check "OUT/$name a link: refused with status 4 ($status)" test "$status" -eq 4
    check "OUT/$name a link: the message names it" contains "$output" \
        "sonde-reprocess: $out/$name is a symbolic link"
    check "OUT/$name a link: the operator's files are untouched" test "$(operator_state)" = "$before"
    rm "$out/$name"
    if [ -e "$tmp/$name.held" ]; then mv "$tmp/$name.held" "$out/$name"; fi
done

# ---- A planted log: the day fails, the operator's file stays ----
rm -rf "$out/20240103" "$out/logs/20240103.log"
ln -s "$operator/file" "$out/logs/20240103.log"
output=$(run --only-needed)
status=$?
check "a planted log fails its day" test "$status" -eq 1
check "and says why" contains "$output" "20240103  FAILED  $out/logs/20240103.log is a symbolic link"
check "a planted log: the operator's file is untouched" test "$(operator_state)" = "$before"
check "a planted log: the day is not made" test ! -e "$out/20240103/sonde.nc"
rm "$out/logs/20240103.log"

# ---- A planted status file: replaced, never written through ----
rm -rf "$out/20240103" "$out/logs/20240103.status"
ln -s "$operator/file" "$out/logs/20240103.status"
output=$(run --only-needed)
check "a planted status: the day is made" contains "$output" "20240103  ok, "
check "a planted status: the operator's file is untouched" test "$(operator_state)" = "$before"
check "a planted status is replaced by a file" test -f "$out/logs/20240103.status" -a ! -L "$out/logs/20240103.status"

# ---- Another user's entries (as root) and a run as another user ----
if [ "$(id -u)" -eq 0 ]; then
    mkdir -p "$out/work"
    chown 65534 "$out/work"
    rm -rf "$out/20240103"
    output=$(run --only-needed)
    status=$?
    check "OUT/work of another user: refused with status 4 ($status)" test "$status" -eq 4
    check "OUT/work of another user: the message says so" contains "$output" \
        "$out/work belongs to another user (uid 65534)"
    rmdir "$out/work"
    touch "$out/logs/20240103.log"
    chown 65534 "$out/logs/20240103.log"
    output=$(run --only-needed)
    check "a log of another user fails its day" contains "$output" \
        "$out/logs/20240103.log belongs to another user (uid 65534)"
    rm -f "$out/logs/20240103.log"

    if command -v setpriv >/dev/null; then
        # nobody runs over an OUT of its own; its "operator" file is nobody's too.
        other="$tmp/other"
        mkdir -p "$other/out/logs"
        echo "nobody's file" >"$other/file"
        ln -s "$other/file" "$other/out/logs/20240103.log"
        chown -R 65534:65534 "$other"
        chown -h 65534:65534 "$other/out/logs/20240103.log"
        output=$(timeout 300 setpriv --reuid=65534 --regid=65534 --clear-groups \
            env HOME="$other" "$reprocess" --no-parallel --exe "$granule_exe" 20240103 20240103 \
            "$archive" "$other/out" 2>&1)
        check "as another user: a planted log fails the day" contains "$output" \
            "20240103  FAILED  $other/out/logs/20240103.log is a symbolic link"
        check "as another user: the file is untouched" test "$(cat "$other/file")" = "nobody's file"
        ln -sfn "$other/file" "$other/out/work"
        chown -h 65534:65534 "$other/out/work"
        output=$(timeout 300 setpriv --reuid=65534 --regid=65534 --clear-groups \
            env HOME="$other" "$reprocess" --no-parallel --exe "$granule_exe" 20240103 20240103 \
            "$archive" "$other/out" 2>&1)
        check "as another user: a planted OUT/work is refused" contains "$output" \
            "$other/out/work is a symbolic link"
    else
        echo "SKIPPED: the run as another user (no setpriv)"
    fi
else
    echo "SKIPPED: another user's entries (not root)"
fi
check "the operator's files are untouched at the end" test "$(operator_state)" = "$before"

# ---- Status files read as data: a FIFO, a link to /dev/zero, a \xff byte ----
output=$(run)
rm -f "$out/logs/20240102.status" "$out/logs/20240103.status" "$out/logs/20240104.status"
mkfifo "$out/logs/20240102.status"
ln -s /dev/zero "$out/logs/20240103.status"
printf 'ok 12 soundings\xff\x1b[31m\n' >"$out/logs/20240104.status"
output=$(timeout -k 5 60 "$reprocess" --no-parallel --resume --exe "$granule_exe" 20240102 20240104 \
    "$archive" "$out" 2>&1)
status=$?
check "hostile status files: --resume ends ($status)" test "$status" -ne 124
check "a FIFO and a /dev/zero link are not done: both rerun" contains "$output" "2 to run (resume)"
check "no escape byte reaches the summary" lacks "$output" $'\x1b'
inventory=$(timeout -k 5 60 /usr/bin/python3 "$source_dir/scripts/inventory" "$out" --archive "$archive" \
    --from 20240102 --to 20240104 2>&1)
check "sonde-inventory --archive reads them without a traceback" lacks "$inventory" "Traceback"
# A NUL and control bytes inside the first line are dropped, the rest read as it is.
printf 'ok 12 sound\0ings\a\x01; a note\nstand_in=20240103\n' >"$out/logs/20240104.status"
output=$(run --resume)
check "NUL and control bytes in a status: the summary reads the line without them" contains "$output" \
    "20240104  ok, 12 soundings written; a note (done before, not rerun)"

# ---- Status files written anew: the usual mode under the umask, no temporary left ----
output=$(umask 027 && run)
check "under umask 027 the status files are rw-r----- ($(stat -c %A "$out/logs/20240103.status"))" \
    test "$(stat -c %a "$out/logs/20240102.status" "$out/logs/20240103.status" "$out/logs/20240104.status" |
        sort -u)" = 640
check "no temporary of a status file is left" \
    test -z "$(find "$out/logs" -name '*.status.*' -print -quit)"

# ---- A granule cut short: never done, redone by --resume and --only-needed ----
for mode in --resume --only-needed; do
    granule="$out/20240103/sonde.nc"
    whole=$(stat -c %s "$granule")
    truncate -s $((whole / 2)) "$granule"
    output=$(run "$mode")
    check "$mode: the cut day is run" contains "$output" "1 to run"
    check "$mode: the cut day is not done before" lacks "$output" "20240103  ok, 12 soundings written (done before"
    check "$mode: the cut day is made again" contains "$output" "[1/1] 20240103: ok"
    check "$mode: the granule is whole again" test "$(stat -c %s "$granule")" -gt $((whole / 2))
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
