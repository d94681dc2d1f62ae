#!/usr/bin/env bash
# One command-line convention for every program and script: --name=value and
# --name value, -h/--help and --version anywhere, and a wrong command line named
# after the program's installed name, with the usage, on standard error, status 2
# (the converter's fewer-than-three-days path keeps its usage line and status 1).
# Usage: test_command_lines.sh SONDE_GRANULE SONDE_SAMPLE SONDE_DUMP SONDE_MATCH
set -uo pipefail

scripts="$(cd "$(dirname "$0")/.." && pwd)/scripts"
declare -A exe=(
    [sonde-granule]=$(realpath "$1") [sonde-sample]=$(realpath "$2") [sonde-dump]=$(realpath "$3")
    [sonde-match]=$(realpath "$4") [sonde-reprocess]="$scripts/reprocess"
    [sonde-quicklook]="$scripts/quicklook" [sonde-levels]="$scripts/levels"
    [sonde-inventory]="$scripts/inventory"
)
version=$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")

# shellcheck source=tests/shell_checks.sh
source "$(dirname "$0")/shell_checks.sh"

# A small day, its granule and a track over it: what the tools' good command lines use.
cd "$tmp" || exit 1
mkdir -p day/out.dir archive
"${exe[sonde-sample]}" --day 20240115 --soundings 20 --seed 5 --dir day >/dev/null
(cd day && "${exe[sonde-granule]}" 20240114 20240115 20240116 >/dev/null) ||
    { echo "the converter failed"; exit 1; }
cp -r day/out.dir/20240115 archive/
printf 'time,latitude,longitude\n2024-01-15T00:00:00Z,10,20\n2024-01-15T12:00:00Z,-30,200\n' >track.csv
"${exe[sonde-sample]}" --archive raobs --from 20240114 --to 20240116 --soundings 4 >/dev/null

# ---- -h, --help and --version wherever they stand ----
# Each case: program | arguments before the option (run in the day's directory).
while IFS='|' read -r program arguments; do
    for option in --help -h --version; do
        # shellcheck disable=SC2086  # the words are meant to split
        out=$(cd day && "${exe[$program]}" $arguments $option 2>"$tmp/err")
        status=$?
        what="$program $arguments $option"
        check "$what gives 0 ($status)" test "$status" -eq 0
        if [ "$option" = --version ]; then
            check "$what prints the version" test "$out" = "$program $version"
        else
            check "$what prints the usage first" test "$(head -n 1 <<<"$out" | cut -d' ' -f1-2)" = "Usage: $program"
            # One help style: the options under a heading of their own, as the C++
            # programs print them, never argparse's headings.
            check "$what lists its options under 'Options'" grep -q '^Options ' <<<"$out"
            check "$what has no argparse headings" \
                test -z "$(grep -E '^(positional arguments|options|optional arguments):' <<<"$out")"
        fi
        check "$what says nothing on standard error" test ! -s "$tmp/err"
    done
done <<'CASES'
sonde-granule|20240114 20240115 20240116
sonde-granule|--strict --deflate 4 20240114
sonde-granule|--bogus
sonde-sample|--day 20240115 --soundings 3
sonde-sample|--bogus
sonde-dump|--day 20240115 raob_baseday.file
sonde-dump|--trace x raob_baseday.file
sonde-match|--archive ../archive --track ../track.csv
sonde-match|-x
sonde-reprocess|20240114 20240115 ../raobs ../out
sonde-reprocess|--bogus 1
sonde-quicklook|out.dir/20240115/sonde.nc --row 2
sonde-quicklook|--bogus
sonde-levels|. 20240115 20240115
sonde-levels|--bogus
sonde-inventory|archive
CASES
check "no run was made by --help or --version" test ! -e out -a ! -e day/out.dir/20240114

# ---- Wrong command lines: the message after the installed name, the usage, status 2 ----
# Each case: program | arguments | the message after "program: ".
while IFS='|' read -r program arguments message; do
    # shellcheck disable=SC2086
    out=$(cd day && "${exe[$program]}" $arguments 2>"$tmp/err")
    status=$?
    what="$program $arguments"
    check "$what gives 2 ($status)" test "$status" -eq 2
    check "$what: nothing on standard output" test -z "$out"
    check "$what: \"$program: $message\" ($(head -n 1 "$tmp/err"))" \
        test "$(head -n 1 "$tmp/err")" = "$program: $message"
    check "$what: then the usage" test "$(sed -n 2p "$tmp/err" | cut -d' ' -f1-2)" = "Usage: $program"
    check "$what: and where to read more" \
        test "$(tail -n 1 "$tmp/err")" = "Run '$program --help' for the options."
done <<'CASES'
sonde-granule|--bogus 20240114 20240115 20240116|unknown option --bogus
sonde-granule|-q 20240114 20240115 20240116|unknown option -q
sonde-granule|--strict=yes 20240114 20240115 20240116|option --strict takes no value
sonde-granule|20240114 20240115 20240116 --deflate|option --deflate needs a value
sonde-granule|--deflate=x 20240114 20240115 20240116|--deflate needs a level from 0 to 9, not "x".
sonde-sample|--day 20240115 --bogus|unknown option --bogus
sonde-sample|--force=yes --day 20240115|option --force takes no value
sonde-sample|--day|option --day needs a value
sonde-sample|--day=2024|--day 2024: not a day (yyyymmdd)
sonde-dump|--bogus raob_baseday.file|unknown option --bogus
sonde-dump|--selected=1 --day 20240115 raob_baseday.file|option --selected takes no value
sonde-dump|raob_baseday.file --day|option --day needs a value
sonde-match|--archive ../archive --track ../track.csv --radius-km 1 --window-minutes 1 --bogus|unknown option --bogus
sonde-match|-h5|unknown option -h5
sonde-match|--archive=../archive --track=../track.csv --radius-km=x --window-minutes=1|--radius-km needs a number of km, 0 or more
sonde-match|--archive ../archive --track ../track.csv --radius-km 1 --window-minutes|option --window-minutes needs a value
sonde-reprocess|--bogus 20240114 20240115 ../raobs ../out|unknown option --bogus
sonde-reprocess|--resume=yes 20240114 20240115 ../raobs ../out|option --resume takes no value
sonde-reprocess|20240114 20240115 ../raobs ../out --jobs|option --jobs needs a value
sonde-reprocess|--jobs=0 20240114 20240115 ../raobs ../out|--jobs needs a positive number
sonde-reprocess|20240114 20240115 ../raobs|four arguments are expected, FIRST_DAY LAST_DAY ARCHIVE OUT, not 3
sonde-quicklook|--bogus out.dir/20240115/sonde.nc|unrecognized arguments: --bogus
sonde-quicklook|--row=x out.dir/20240115/sonde.nc|argument --row: invalid int value: 'x'
sonde-levels|--bogus . 20240115 20240115|unrecognized arguments: --bogus
sonde-levels|--pressure-levels=x . 20240115 20240115|argument --pressure-levels: not a list of pressures in hPa: 'x'
CASES
check "no wrong command line made a run" test ! -e out -a ! -e day/out.dir/20240114

# The converter's one exception: fewer than three days give its usage line on
# standard output and status 1.
out=$(cd day && "${exe[sonde-granule]}" 20240114 20240115 2>"$tmp/err")
check "fewer than three days give 1" test $? -eq 1
check "and the usage line on standard output" \
    test "$out" = "Usage: sonde-granule DAY_BEFORE DAY_TO_PROCESS DAY_AFTER  (days as yyyymmdd)"
check "and nothing on standard error" test ! -s "$tmp/err"

# ---- --name=value is --name value ----
# Each case: program | arguments with "=" | the same with a blank (W stands for the
# case's own working directory as @W@). Both must give the same output and the same files.
same=0
while IFS='|' read -r program joined spaced; do
    results=()
    for arguments in "$joined" "$spaced"; do
        rm -rf "$tmp/w" && mkdir -p "$tmp/w/out.dir"
        ln -s "$tmp/day/raob_before.file" "$tmp/day/raob_baseday.file" "$tmp/day/raob_after.file" "$tmp/w/"
        # shellcheck disable=SC2086
        out=$(cd "$tmp/w" && "${exe[$program]}" ${arguments//@W@/$tmp/w} 2>&1)
        status=$?
        check "$program $arguments succeeds ($status)" test "$status" -eq 0
        # What it wrote, without the times of writing and the directory's name.
        files=$(cd "$tmp/w" && find . -newer "$tmp/track.csv" -type f ! -name '*.log' -print0 | sort -z |
            xargs -0 -r sha256sum | grep -v -e 'sonde.nc$' -e 'Collocation_Info.nc$' -e 'joblog$' -e 'status$')
        results+=("$(sed -e "s|$tmp/w|@W@|g" -e 's/[0-9]*-[0-9]*-[0-9]*T[0-9:]*Z//g' <<<"$out")
$files")
    done
    check "$program: $joined is $spaced" test "${results[0]}" = "${results[1]}"
    same=$((same + 1))
done <<CASES
sonde-granule|--deflate=2 20240114 20240115 20240116|--deflate 2 20240114 20240115 20240116
sonde-sample|--day=20240116 --soundings=5 --dir=@W@ --force|--day 20240116 --soundings 5 --dir @W@ --force
sonde-sample|--archive=@W@/a --from=20240101 --to=20240103|--archive @W@/a --from 20240101 --to 20240103
sonde-dump|--day=20240115 --selected raob_baseday.file|--day 20240115 --selected raob_baseday.file
sonde-dump|--record=0 --json raob_after.file|--record 0 --json raob_after.file
sonde-match|--archive=$tmp/archive --track=$tmp/track.csv --radius-km=3000 --window-minutes=60 --format=json|--archive $tmp/archive --track $tmp/track.csv --radius-km 3000 --window-minutes 60 --format json
sonde-reprocess|--exe=${exe[sonde-granule]} --jobs=1 --pattern=raob_%Y%m%d.file --allow-missing-neighbours --no-parallel 20240115 20240115 $tmp/raobs @W@/o|--exe ${exe[sonde-granule]} -j 1 --pattern raob_%Y%m%d.file --allow-missing-neighbours --no-parallel 20240115 20240115 $tmp/raobs @W@/o
CASES
check "every spelling case ran" test "$same" -eq 7

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
