#!/usr/bin/env bash
# Measures mapscripts against libdeflate, zlib and gzip, side by side in one
# run, and prints the tables. Builds in Release mode, makes its maps with mapgen, and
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
ensure_packages "command -v libdeflate-gunzip" libdeflate-tools
runs=${1:-10}
dir=out/bench
build_preset bench --target mapscripts mapgen zlib_floor libdeflate_floor peak_rss
# The portable tarball's build: linked statically, it starts without the
# dynamic loader.
build_preset static --target mapscripts
static_tool=$PWD/out/static/mapscripts
tool=$PWD/$dir/mapscripts
floor=$PWD/$dir/bench/zlib_floor
dfloor=$PWD/$dir/bench/libdeflate_floor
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
make_map huge-count-64.map 64000000 huge-count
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
    measure "$1" -N "$tool c $2" "gzip -dc $2" "$floor $2" "$dfloor $2"
}
fix_against() {  # NAME MAP
    measure "$1" --prepare "cp $2 $scratch/work.map" \
        "$tool f $scratch/work.map" "gzip -dc $2 | gzip -6 > $scratch/out.gz" "$floor $2 $scratch/out.gz" \
        "$dfloor $2 $scratch/out.gz"
}

echo "measuring ($runs runs each)..."
check_against check-typical "$maps/typical.map"
check_against check-large "$maps/clean-64.map"
fix_against fix-typical "$maps/typical-bugged.map"
fix_against fix-large "$maps/bugged-64.map"
# The static `c` against libdeflate's own gunzip testing the same file,
# the dynamic `c` beside them.
for map in typical clean-64; do
    measure "static-$map" -N "$static_tool c $maps/$map.map" "libdeflate-gunzip -t $maps/$map.map" \
        "$tool c $maps/$map.map"
done
measure batch "for m in $maps/batch/*.map; do $tool c \$m; done" "for m in $maps/batch/*.map; do gzip -dc \$m; done"
# The huge count is damaged before a block of it is read, against a clean
# map of the same size.
measure huge-count -N --ignore-failure "$tool c $maps/huge-count.map" "$tool c $maps/typical.map"
measure huge-count-large -N --ignore-failure "$tool c $maps/huge-count-64.map" "$tool c $maps/clean-64.map"
# After the flush a repair reads its file back in 64 KiB pieces: the same
# reads of the repaired 64 MB map's file, against the whole repair.
cp "$maps/bugged-64.map" "$scratch/repaired-64.map"
"$tool" f "$scratch/repaired-64.map"
measure read-back -N "dd if=$scratch/repaired-64.map of=/dev/null bs=64K status=none"
# The 64 MB maps were measured above; each figure is measured once.
for mb in 4 16; do
    measure "size-check-$mb" -N "$tool c $maps/clean-$mb.map"
    measure "size-fix-$mb" --prepare "cp $maps/bugged-$mb.map $scratch/work.map" "$tool f $scratch/work.map"
done

cp "$maps/bugged-64.map" "$scratch/work.map"
rss_check=$("$rss" "$tool" c "$maps/bugged-64.map")
rss_fix=$("$rss" "$tool" f "$scratch/work.map")
rss_floor=$("$rss" "$floor" "$maps/bugged-64.map")
rss_dfloor_check=$("$rss" "$dfloor" "$maps/bugged-64.map")
rss_dfloor_fix=$("$rss" "$dfloor" "$maps/bugged-64.map" "$scratch/out.gz")
# Instructions counted by callgrind do not depend on what else the machine
# is doing: the exact price of everything the tool does besides its codec.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | sed -n 's/.*Collected : //p'
}
counts=()
for map in typical 64; do
    clean=$maps/clean-$map.map bugged=$maps/bugged-$map.map
    [ "$map" = typical ] && clean=$maps/typical.map bugged=$maps/typical-bugged.map
    counts+=("$(instructions "$tool" c "$clean")" "$(instructions "$dfloor" "$clean")" "$(instructions "$floor" "$clean")")
    cp "$bugged" "$scratch/work.map"
    counts+=("$(instructions "$tool" f "$scratch/work.map")" "$(instructions "$dfloor" "$bugged" "$scratch/out.gz")"
             "$(instructions "$floor" "$bugged" "$scratch/out.gz")")
done
counts+=("$(instructions "$tool" c "$maps/huge-count-64.map")" "$(instructions "$tool" c "$maps/clean-64.map")")

image_bytes=$(gzip -l "$maps/bugged-64.map" | awk 'NR == 2 { print $2 }')
file_bytes=$(stat -c %s "$maps/bugged-64.map")

python3 - "$results" "$rss_check" "$rss_fix" "$rss_floor" "$rss_dfloor_check" "$rss_dfloor_fix" "$image_bytes" \
    "$file_bytes" "${counts[@]}" <<'PY'
import json, sys, os
results = sys.argv[1]
rss_check, rss_fix, rss_floor, rss_dfloor_check, rss_dfloor_fix, image, file = map(int, sys.argv[2:9])
counts = list(map(int, sys.argv[9:]))

def load(name):
    with open(os.path.join(results, name + ".json")) as f:
        return json.load(f)["results"]

def wall(r): return r["median"] * 1000
def cpu(r): return (r["user"] + r["system"]) * 1000

print("| comparison | mapscripts | other | wall ratio | CPU ratio |")
print("|---|---|---|---|---|")
rows = []
for name, what in (("check-typical", "`c` typical map"), ("check-large", "`c` 64 MB map")):
    rows += [(name, f"{what} vs libdeflate floor", 3), (name, f"{what} vs zlib floor", 2), (name, f"{what} vs `gzip -dc`", 1)]
for name, what in (("fix-typical", "`f` typical map"), ("fix-large", "`f` 64 MB map")):
    rows += [(name, f"{what} vs libdeflate floor", 3), (name, f"{what} vs zlib floor", 2),
             (name, f"{what} vs `gzip -dc \\| gzip -6`", 1)]
rows += [("batch", "`c` on 1000 maps vs `gzip -dc` on each", 1), ("huge-count", "`c` count 2147483647 vs `c` clean map", 1),
         ("huge-count-large", "`c` count 2147483647 vs `c` clean map, 64 MB", 1)]
for name, label, other in rows:
    r = load(name)
    tool, cmp = r[0], r[other]
    print(f"| {label} | {wall(tool):.1f} ms | {wall(cmp):.1f} ms | {wall(tool) / wall(cmp):.3f} | {cpu(tool) / cpu(cmp):.3f} |")
print()
print("| `c`, static build | static `c` | `libdeflate-gunzip -t` | wall ratio | CPU ratio | dynamic `c` |")
print("|---|---|---|---|---|---|")
for name, label in (("static-typical", "typical map"), ("static-clean-64", "64 MB map")):
    static, gunzip, dynamic = load(name)
    print(f"| {label} | {wall(static):.2f} ms | {wall(gunzip):.2f} ms | {wall(static) / wall(gunzip):.3f} | "
          f"{cpu(static) / cpu(gunzip):.3f} | {wall(dynamic):.2f} ms |")
print()
print("| CPU (user + system) | mapscripts | libdeflate floor | ratio | zlib floor | ratio |")
print("|---|---|---|---|---|---|")
for name, label in (("check-typical", "`c` typical map"), ("fix-typical", "`f` typical map"),
                    ("check-large", "`c` 64 MB map"), ("fix-large", "`f` 64 MB map")):
    r = load(name)
    tool, dfloor, zfloor = cpu(r[0]), cpu(r[3]), cpu(r[2])
    print(f"| {label} | {tool:.1f} ms | {dfloor:.1f} ms | {tool / dfloor:.3f} | {zfloor:.1f} ms | {tool / zfloor:.3f} |")
print()
print("| map size | `c` median | `c` per MB | `f` median | `f` per MB |")
print("|---|---|---|---|---|")
sizes = {4: ("size-check-4", "size-fix-4"), 16: ("size-check-16", "size-fix-16"), 64: ("check-large", "fix-large")}
for mb, (check, fix) in sizes.items():
    c, f = wall(load(check)[0]), wall(load(fix)[0])
    print(f"| {mb} MB | {c:.1f} ms | {c / mb:.2f} ms | {f:.1f} ms | {f / mb:.2f} ms |")
print()
print("| instructions (callgrind) | mapscripts | libdeflate floor | ratio | zlib floor | ratio |")
print("|---|---|---|---|---|---|")
labels = ["`c` typical map", "`f` typical map", "`c` 64 MB map", "`f` 64 MB map"]
for i, label in enumerate(labels):
    tool, dfloor, zfloor = counts[3 * i:3 * i + 3]
    print(f"| {label} | {tool:,} | {dfloor:,} | {tool / dfloor:.4f} | {zfloor:,} | {tool / zfloor:.4f} |")
print()
huge, clean = counts[12:14]
print(f"`c` on the 64 MB map with a count of 2147483647: {huge:,} instructions, {huge / clean:.5f} times the clean map's {clean:,}")
read_back, fix = wall(load("read-back")[0]), wall(load("fix-large")[0])
print(f"Reading the repaired 64 MB map's file back in 64 KiB pieces: {read_back:.1f} ms, {100 * read_back / fix:.2f} % of `f` on it ({fix:.1f} ms)")
print()
MiB = 2**20
print(f"Peak resident memory on the 64 MB map ({image / MiB:.1f} MiB decompressed, a {file / MiB:.1f} MiB file):")
print(f"`c` {rss_check / 1024:.1f} MiB, `f` {rss_fix / 1024:.1f} MiB; libdeflate floor `c` {rss_dfloor_check / 1024:.1f} MiB, "
      f"`f` {rss_dfloor_fix / 1024:.1f} MiB; zlib floor {rss_floor / 1024:.1f} MiB; "
      f"the map and its file twice over, and 4 MiB: {(image + 2 * file) / MiB + 4:.1f} MiB")
PY

# The size of what a repair writes, libdeflate's level 6 against zlib's,
# the level of gzip's own writer: the bugged maps repaired by the tool, and
# the real maps beside the project, when they are there, as the libdeflate
# floor writes them back. zlib's figure is Python's zlib at level 6.
sizes=()
for map in typical-bugged bugged-64; do
    cp "$maps/$map.map" "$scratch/repaired-$map.map"
    "$tool" f "$scratch/repaired-$map.map"
    sizes+=("$map" "$scratch/repaired-$map.map")
done
real=../shared/corpus/maps
if [ -d "$real" ]; then
    mkdir -p "$scratch/real"
    for map in "$real"/*.map; do
        "$dfloor" "$map" "$scratch/real/$(basename "$map")"
    done
    sizes+=("real" "$scratch/real")
fi
python3 - "${sizes[@]}" <<'PY'
import gzip, os, sys, zlib

def sizes(path):
    data = open(path, "rb").read()
    packer = zlib.compressobj(6, zlib.DEFLATED, 31)
    return len(data), len(packer.compress(gzip.decompress(data)) + packer.flush())

print("| repaired file | libdeflate, level 6 | zlib, level 6 | ratio |")
print("|---|---|---|---|")
names = {"typical-bugged": "typical map", "bugged-64": "64 MB map"}
args = sys.argv[1:]
for name, path in zip(args[::2], args[1::2]):
    if name == "real":
        files = [os.path.join(path, f) for f in sorted(os.listdir(path))]
        label = f"{len(files)} real maps, together"
    else:
        files, label = [path], names[name]
    ours, theirs = map(sum, zip(*(sizes(f) for f in files)))
    print(f"| {label} | {ours:,} bytes | {theirs:,} bytes | {ours / theirs:.3f} |")
PY
echo
bash bench/scan.sh "$runs"
echo
bash bench/page.sh "$runs"
