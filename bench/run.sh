#!/usr/bin/env bash
# Measures mapscripts against zlib and gzip, side by side in one run, and
# prints a table. Builds in Release mode, makes its maps with mapgen, and
# installs hyperfine and python3 from Debian when they are missing.
#   bench/run.sh [RUNS]      RUNS per measurement, 10 by default
# It measures and prints; it never fails for being slow.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
ensure_build_tools
ensure_packages "command -v hyperfine" hyperfine
ensure_packages "command -v python3" python3
ensure_packages "command -v valgrind" valgrind
runs=${1:-10}
dir=out/bench
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DMAPSCRIPTS_TESTS=OFF -DMAPSCRIPTS_BENCH=ON >/dev/null
cmake --build "$dir" -j "$(jobs_for_build)" --target mapscripts mapgen zlib_floor peak_rss >/dev/null
tool=$PWD/$dir/mapscripts
floor=$PWD/$dir/bench/zlib_floor
rss=$PWD/$dir/bench/peak_rss
maps=$dir/maps
results=$dir/results
mkdir -p "$maps" "$results"
rm -f "$results"/*.json

make_map() {  # NAME OBJECT_BYTES KIND
    [ -s "$maps/$1" ] || "$dir/mapgen" map "$maps/$1" "$2" "$3"
}
make_map typical.map 300000 clean
make_map typical-bugged.map 300000 bugged
make_map huge-count.map 300000 huge-count
for mb in 4 16 64; do
    make_map "clean-$mb.map" $((mb * 1000000)) clean
    make_map "bugged-$mb.map" $((mb * 1000000)) bugged
done
[ -d "$maps/batch" ] || { mkdir -p "$maps/batch" && "$dir/mapgen" batch "$maps/batch" 1000; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

measure() {  # NAME COMMAND... ; the first command is the tool's
    local name=$1
    shift
    hyperfine --style none --warmup 2 --runs "$runs" --export-json "$results/$name.json" "$@" >/dev/null
}

# Single commands run without a shell; pipelines and loops need one, whose
# start-up time hyperfine measures and subtracts.
check_against() {  # NAME MAP
    measure "$1" -N "$tool c $2" "gzip -dc $2" "$floor $2"
}
fix_against() {  # NAME MAP
    measure "$1" --prepare "cp $2 $scratch/work.map" \
        "$tool f $scratch/work.map" "gzip -dc $2 | gzip -6 > $scratch/out.gz" "$floor $2 $scratch/out.gz"
}

echo "measuring ($runs runs each)..."
check_against check-typical "$maps/typical.map"
check_against check-large "$maps/clean-64.map"
fix_against fix-typical "$maps/typical-bugged.map"
fix_against fix-large "$maps/bugged-64.map"
measure batch "for m in $maps/batch/*.map; do $tool c \$m; done" "for m in $maps/batch/*.map; do gzip -dc \$m; done"
# The huge count walks to the end of the image and is reported damaged.
measure huge-count -N --ignore-failure "$tool c $maps/huge-count.map" "$tool c $maps/typical.map"
# The 64 MB maps were measured above; each figure is measured once.
for mb in 4 16; do
    measure "size-check-$mb" -N "$tool c $maps/clean-$mb.map"
    measure "size-fix-$mb" --prepare "cp $maps/bugged-$mb.map $scratch/work.map" "$tool f $scratch/work.map"
done

cp "$maps/bugged-64.map" "$scratch/work.map"
rss_check=$("$rss" "$tool" c "$maps/bugged-64.map")
rss_fix=$("$rss" "$tool" f "$scratch/work.map")
rss_floor=$("$rss" "$floor" "$maps/bugged-64.map")
# Instructions counted by callgrind do not depend on what else the machine
# is doing: the exact price of everything the tool does besides zlib.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | sed -n 's/.*Collected : //p'
}
ins_check_typical=$(instructions "$tool" c "$maps/typical.map")
ins_check_typical_floor=$(instructions "$floor" "$maps/typical.map")
cp "$maps/typical-bugged.map" "$scratch/work.map"
ins_fix_typical=$(instructions "$tool" f "$scratch/work.map")
ins_fix_typical_floor=$(instructions "$floor" "$maps/typical-bugged.map" "$scratch/out.gz")
ins_check=$(instructions "$tool" c "$maps/clean-16.map")
ins_check_floor=$(instructions "$floor" "$maps/clean-16.map")
cp "$maps/bugged-16.map" "$scratch/work.map"
ins_fix=$(instructions "$tool" f "$scratch/work.map")
ins_fix_floor=$(instructions "$floor" "$maps/bugged-16.map" "$scratch/out.gz")

image_bytes=$(gzip -l "$maps/bugged-64.map" | awk 'NR == 2 { print $2 }')
file_bytes=$(stat -c %s "$maps/bugged-64.map")

python3 - "$results" "$rss_check" "$rss_fix" "$rss_floor" "$image_bytes" "$file_bytes" \
    "$ins_check_typical" "$ins_check_typical_floor" "$ins_fix_typical" "$ins_fix_typical_floor" \
    "$ins_check" "$ins_check_floor" "$ins_fix" "$ins_fix_floor" <<'PY'
import json, sys, os
results = sys.argv[1]
(rss_check, rss_fix, rss_floor, image, file, ins_check_typical, ins_check_typical_floor, ins_fix_typical,
 ins_fix_typical_floor, ins_check, ins_check_floor, ins_fix, ins_fix_floor) = map(int, sys.argv[2:])

def load(name):
    with open(os.path.join(results, name + ".json")) as f:
        return json.load(f)["results"]

def wall(r): return r["median"] * 1000
def cpu(r): return (r["user"] + r["system"]) * 1000

print("| comparison | mapscripts | other | wall ratio | CPU ratio |")
print("|---|---|---|---|---|")
rows = [
    ("check-typical", "`c` typical map vs `gzip -dc`", 1), ("check-typical", "`c` typical map vs zlib floor", 2),
    ("check-large", "`c` 64 MB map vs `gzip -dc`", 1), ("check-large", "`c` 64 MB map vs zlib floor", 2),
    ("fix-typical", "`f` typical map vs `gzip -dc \\| gzip -6`", 1), ("fix-typical", "`f` typical map vs zlib floor", 2),
    ("fix-large", "`f` 64 MB map vs `gzip -dc \\| gzip -6`", 1), ("fix-large", "`f` 64 MB map vs zlib floor", 2),
    ("batch", "`c` on 1000 maps vs `gzip -dc` on each", 1),
    ("huge-count", "`c` count 2147483647 vs `c` clean map", 1),
]
for name, label, other in rows:
    r = load(name)
    tool, cmp = r[0], r[other]
    print(f"| {label} | {wall(tool):.1f} ms | {wall(cmp):.1f} ms | {wall(tool) / wall(cmp):.3f} | {cpu(tool) / cpu(cmp):.3f} |")
print()
print("| map size | `c` median | `c` per MB | `f` median | `f` per MB |")
print("|---|---|---|---|---|")
sizes = {4: ("size-check-4", "size-fix-4"), 16: ("size-check-16", "size-fix-16"), 64: ("check-large", "fix-large")}
for mb, (check, fix) in sizes.items():
    c, f = wall(load(check)[0]), wall(load(fix)[0])
    print(f"| {mb} MB | {c:.1f} ms | {c / mb:.2f} ms | {f:.1f} ms | {f / mb:.2f} ms |")
print()
print("| instructions (callgrind) | mapscripts | zlib floor | ratio |")
print("|---|---|---|---|")
print(f"| `c` typical map | {ins_check_typical:,} | {ins_check_typical_floor:,} | {ins_check_typical / ins_check_typical_floor:.4f} |")
print(f"| `f` typical map | {ins_fix_typical:,} | {ins_fix_typical_floor:,} | {ins_fix_typical / ins_fix_typical_floor:.4f} |")
print(f"| `c` 16 MB map | {ins_check:,} | {ins_check_floor:,} | {ins_check / ins_check_floor:.4f} |")
print(f"| `f` 16 MB map | {ins_fix:,} | {ins_fix_floor:,} | {ins_fix / ins_fix_floor:.4f} |")
print()
MiB = 2**20
print(f"Peak resident memory on the 64 MB map ({image / MiB:.1f} MiB decompressed, a {file / MiB:.1f} MiB file):")
print(f"`c` {rss_check / 1024:.1f} MiB, `f` {rss_fix / 1024:.1f} MiB, zlib floor {rss_floor / 1024:.1f} MiB; "
      f"the map and its file twice over: {(image + 2 * file) / MiB:.1f} MiB")
PY
echo
bash bench/page.sh "$runs"
