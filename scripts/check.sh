#!/bin/sh
# make check: every stage CI runs, in order, each timed; the times are printed at the end
# (also when a stage fails, so a slow or broken stage is visible in CI's log).
#   scripts/check.sh [MAKE-ARGS...]   (make check passes its own variables through MAKEFLAGS)
set -u
MAKE=${MAKE:-make}
times=""
status=0
for stage in test test-sanitize fuzz-smoke test-windows; do
    start=$(date +%s)
    "$MAKE" --no-print-directory "$@" "$stage" || status=$?
    secs=$(( $(date +%s) - start ))
    times="$times$(printf '  %-14s %4d min %02d s' "$stage" $((secs / 60)) $((secs % 60)))
"
    [ "$status" -eq 0 ] || { times="$times  (stopped: $stage failed)
"; break; }
done
printf '\nmake check, time per stage:\n%s' "$times"
exit "$status"
