#!/bin/sh
# The pre-commit hooks (.pre-commit-hooks.yaml): pre-commit runs this with
# the hook's mode (--check, or --fix for mapscripts-fix), then the args: of
# the user's config, then the staged maps' names. The options go first and
# the names after "--", so that a map named "-x.map" stays a map: an
# argument is an option when it begins with '-' and names no file, and the
# one after an option that takes a value (--exclude old) is its value; a
# "--" among the args is taken as the user's own.
# When a check finds a bugged map, it says how to repair them.
mode=$1
count=0
value_next=false
separated=false
for argument; do
    if $value_next; then
        value_next=false
    else
        case $argument in
            --) separated=true; break ;;
            --exclude | --jobs | --format | --files-from) value_next=true ;;
            -*) [ ! -e "$argument" ] || break ;;
            *) break ;;
        esac
    fi
    count=$((count + 1))
done
if ! $separated; then
    total=$#
    index=0
    for argument; do
        [ "$index" -ne "$count" ] || set -- "$@" --
        set -- "$@" "$argument"
        index=$((index + 1))
    done
    [ "$count" -ne "$total" ] || set -- "$@" --
    shift "$total"
fi

lines=$(mapscripts-scan "$@")
status=$?
printf '%s\n' "$lines"
# The summary, the last line: "Files: 3, bugged: 1, repaired: 0, ...".
bugged=$(printf '%s\n' "$lines" | tail -n 1 | sed -n 's/^Files: [0-9]*, bugged: \([0-9]*\), .*/\1/p')
if [ "$mode" = --check ] && [ "${bugged:-0}" -gt 0 ]; then
    echo "Run mapscripts-scan --fix on them, or commit with the mapscripts-fix hook."
fi
exit "$status"
