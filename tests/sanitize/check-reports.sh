#!/bin/sh
# Fails when any process of the test run wrote a sanitizer report, and shows the reports.
# Warnings alone (such as a refused allocation the program checks for) are shown, not failed.
dir="$1"
[ -d "$dir" ] || exit 0
found=0
for f in "$dir"/*; do
    [ -f "$f" ] || continue
    echo "=== $f"
    cat "$f"
    grep -q -e "ERROR: " -e "runtime error: " -e "^SUMMARY: " "$f" && found=1
done
[ "$found" -eq 0 ] || { echo "sanitizer reports were written (above)"; exit 1; }
