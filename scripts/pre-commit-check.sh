#!/bin/sh
# The pre-commit hook "mapscripts" (.pre-commit-hooks.yaml): checks the
# staged maps that pre-commit names and, when one is bugged, says how to
# repair them. The staged names follow "--", so that a map named "-x.map"
# stays a map.
lines=$(mapscripts-scan --check -- "$@")
status=$?
printf '%s\n' "$lines"
# The summary, the last line: "Files: 3, bugged: 1, repaired: 0, ...".
bugged=$(printf '%s\n' "$lines" | tail -n 1 | sed -n 's/^Files: [0-9]*, bugged: \([0-9]*\), .*/\1/p')
if [ "${bugged:-0}" -gt 0 ]; then
    echo "Run mapscripts-scan --fix on them, or commit with the mapscripts-fix hook."
fi
exit "$status"
