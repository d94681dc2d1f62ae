#!/usr/bin/env bash
# The man pages of the build tree, as help2man made them from each program's
# --help and man/NAME.h2m: every page has EXAMPLES, FILES and a SEE ALSO that
# points to the installed documents; no option's description starts after a
# blank line; and every example command of a page runs for real, the page's
# examples one after the other in a scratch directory of their own, with the
# programs on PATH under their installed names.
# Usage: test_man_pages.sh MAN_DIR   (the build tree's man/, with commands/ beside the pages)
set -uo pipefail

man_dir=$(realpath -m "$1")
# shellcheck source=tests/shell_checks.sh
source "$(dirname "$0")/shell_checks.sh"

pages=("$man_dir"/*.1)
[ -f "${pages[0]}" ] || { echo "SKIPPED: no man page in $man_dir (help2man missing?)"; exit 77; }
# The lines of one section of a page's source, from .SH NAME to the next .SH.
section() { awk -v s="$2" '/^\.SH / { on = ($0 == ".SH " s || $0 == ".SH \"" s "\"") ; next } on' "$1"; }

for page in "${pages[@]}"; do
    name=$(basename "$page" .1)
    for title in EXAMPLES FILES "SEE ALSO"; do
        check "$name: the page has $title" test -n "$(section "$page" "$title")"
    done
    check "$name: SEE ALSO points to the installed documents" \
        grep -q 'share/doc/sonde\\-granule' <(section "$page" "SEE ALSO")
    # help2man gives an option whose description starts on a line of its own,
    # or goes on at another indentation, a paragraph break (.IP) inside the
    # option's paragraph (.TP or .HP, then the option): a blank line on the page.
    stray=$(awk '/^\.(TP|HP)$/ { tag = 1; next }
                 tag == 1 { option = $0; tag = 2; next }
                 tag == 2 && /^\.IP$/ { print option; tag = 0; next }
                 /^\./ { tag = 0 }' "$page")
    check "$name: no blank line after an option (${stray})" test -z "$stray"

    # The example commands: the lines "$ command" of the section's .nf blocks.
    mapfile -t examples < <(section "$page" EXAMPLES | sed -n 's/^\$ //p' | sed -e 's/\\-/-/g' -e 's/\\e/\\/g')
    check "$name: the page shows example commands" test ${#examples[@]} -gt 0
    if [ "$name" = sonde-quicklook ] && ! /usr/bin/python3 -c 'import matplotlib, netCDF4' 2>/dev/null; then
        echo "SKIPPED: the examples of $name (python3-matplotlib and python3-netcdf4 are not installed)"
        continue
    fi
    scratch="$tmp/$name"
    mkdir -p "$scratch"
    for example in "${examples[@]}"; do
        (cd "$scratch" && PATH="$man_dir/commands:$PATH" bash -o pipefail -c "$example") \
            >"$tmp/example.out" 2>&1
        status=$?
        [ "$status" -eq 0 ] || tail -n 15 "$tmp/example.out"
        check "$name: the example '$example' runs ($status)" test "$status" -eq 0
    done
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
