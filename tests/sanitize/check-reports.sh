#!/bin/sh
# Fails when any process of the test run wrote a sanitizer report, and shows the reports.
dir="$1"
[ -d "$dir" ] || exit 0
found=0
for f in "$dir"/*; do
    [ -f "$f" ] || continue
    found=1
    echo "=== $f"
    cat "$f"
done
[ "$found" -eq 0 ] || { echo "sanitizer reports were written (above)"; exit 1; }
