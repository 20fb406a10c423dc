#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UBSan and runs each
# for a fixed time from the seed corpus that mapgen writes.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
ensure_build_tools
ensure_clang
seconds=${1:-45}
dir=out/fuzz

build_preset fuzz --target fuzz_section fuzz_map_file fuzz_stored_file fuzz_repair_record mapgen
if [ ! -x "$dir/fuzz/fuzz_section" ]; then
    echo "SKIP: this compiler builds no libFuzzer targets"
    exit "$SKIPPED"
fi

rm -rf "$dir/seeds"
"$dir/mapgen" seeds "$dir/seeds"
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# fuzz_map_file takes each input as a map file and as a map's image, so
# both kinds of seed; fuzz_stored_file takes each as a map's image in
# every storage form, and as a file; fuzz_repair_record takes each as the
# file beside a map of its own.
for target in section:image map_file:file,image stored_file:image,file repair_record:file; do
    name=${target%%:*}
    kinds=${target##*:}
    seeds=()
    for kind in ${kinds//,/ }; do
        seeds+=("$dir/seeds/$kind")
    done
    corpus=$dir/corpus-$name
    mkdir -p "$corpus"
    echo "== fuzz_$name for $seconds s"
    "$dir/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$dir/crash-$name-" "$corpus" "${seeds[@]}" 2>"$dir/fuzz_$name.log" || {
        tail -n 60 "$dir/fuzz_$name.log"
        exit 1
    }
    grep -E "DONE|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb" "$dir/fuzz_$name.log"
done
