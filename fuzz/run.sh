#!/bin/sh
# Runs every harness built in BUILD (or the NAMEs given) on its committed corpus and then on new
# inputs until SECONDS have passed. New inputs go to BUILD/fuzz-work/NAME, so the committed
# corpus is only read; a crash leaves its input in BUILD/fuzz-artifacts/NAME/ and fails the run.
# Prints the executions of each harness.
# usage: fuzz/run.sh BUILD SECONDS [NAME...]
set -u
build=$1
seconds=$2
shift 2
src=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 0 ]; then
    set -- $(cd "$build/fuzz" && ls fuzz_* | sed 's/^fuzz_//')
fi
status=0
for name in "$@"; do
    work="$build/fuzz-work/$name"
    artifacts="$build/fuzz-artifacts/$name/"
    log="$build/fuzz-work/$name.log"
    mkdir -p "$work" "$artifacts" "$src/corpus/$name"
    # Standard output and error of the harness carry the program's own messages: closed.
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=20 -close_fd_mask=3 -print_final_stats=1 \
        -artifact_prefix="$artifacts" "$work" "$src/corpus/$name" >"$log" 2>&1
    rc=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    corpus=$(ls "$src/corpus/$name" | wc -l)
    if [ $rc -eq 0 ]; then
        printf '%-16s %10s executions in %s s, %s seed inputs\n' "$name" "${execs:-?}" "$seconds" "$corpus"
    else
        status=1
        printf '%-16s FAILED (exit status %s); its log, %s:\n' "$name" "$rc" "$log"
        tail -n 80 "$log"
    fi
done
exit $status
