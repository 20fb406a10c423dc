#!/usr/bin/env bash
# Measures mapscripts-scan on a mod's worth of maps against a loop of
# mapscripts over the same maps, side by side in one run, and prints the
# figures beside the goals. The maps are the real ones of MAPS (the real
# maps beside the project, ../shared/corpus/maps, when it is not given),
# 20 copies of each in one folder, as a mod keeps its data/maps: half of
# them uncompressed, and a tenth bugged (made by `mapgen bugged-like`, the
# bugged section of mapgen's typical map in front of the real map's bytes,
# since the real maps are clean). Without real maps, mapgen makes 49 clean
# typical maps of 150 to 438 kB of objects to stand for them, and the
# script says so: the figures are then mapgen's maps', not a mod's.
# Then the scan at the floor: larger trees (3,000 of those maps, 10,000
# and 30,000 small ones, 100,000 files with 1,000 maps among them, maps of
# 16 and 64 MB) in paired rounds beside the floor, the floor split over
# the cores, libdeflate-gunzip -t and the scans of 1.3.0 and 1.4.0.
#   bench/scan.sh [RUNS [MAPS]]     RUNS per measurement, 5 by default
# It measures and prints; it never fails for being slow.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
ensure_build_tools
ensure_packages "command -v hyperfine" hyperfine
ensure_packages "command -v python3" python3
ensure_packages "command -v valgrind" valgrind
runs=${1:-5}
real=${2:-../shared/corpus/maps}
dir=out/bench
build_preset bench --target mapscripts mapscripts-scan mapgen libdeflate_floor peak_rss
if ! compgen -G "$real/*.map" >/dev/null; then
    real=$dir/scan-made-maps
    echo "no real maps in ${2:-../shared/corpus/maps}: mapgen makes 49 typical maps in $real to stand for them"
    rm -rf "$real"
    mkdir -p "$real"
    for index in $(seq 0 48); do
        "$dir/mapgen" map "$real/made$index.map" $((150000 + 6000 * index)) clean $((index + 1))
    done
fi
tool=$PWD/$dir/mapscripts
scan=$PWD/$dir/mapscripts-scan
dfloor=$PWD/$dir/bench/libdeflate_floor
rss=$PWD/$dir/bench/peak_rss
cores=$(nproc)

# The scan's folder, maps/, and the same maps all gzip, gzip/, which the
# loops of mapscripts take (it judges gzip files only: an uncompressed map
# is there as the gzip file it was made from). bugged/ and bugged-gzip/
# hold the bugged copies alone, for the repairs.
tree=$dir/scan-maps
rm -rf "$tree"
mkdir -p "$tree/maps" "$tree/gzip" "$tree/bugged" "$tree/bugged-gzip"
index=0
for map in "$real"/*.map; do
    name=$(basename "$map" .map)
    for copy in $(seq -w 1 20); do
        file=$name-$copy.map
        if [ "$copy" -le 2 ]; then
            "$dir/mapgen" bugged-like "$map" "$tree/gzip/$file"
            cp "$tree/gzip/$file" "$tree/bugged-gzip/$file"
        else
            cp "$map" "$tree/gzip/$file"
        fi
        if [ $(((index + 10#$copy) % 2)) = 1 ]; then
            gzip -dc "$tree/gzip/$file" >"$tree/maps/$file"
        else
            cp "$tree/gzip/$file" "$tree/maps/$file"
        fi
        [ "$copy" -gt 2 ] || cp "$tree/maps/$file" "$tree/bugged/$file"
    done
    index=$((index + 1))
done
maps=$(find "$tree/maps" -name '*.map' | wc -l)
bugged=$(find "$tree/bugged" -name '*.map' | wc -l)
uncompressed=$(cd "$tree/maps" && for file in *.map; do cmp -s "$file" "../gzip/$file" || echo "$file"; done | wc -l)
echo "the scan's folder: $maps maps, $uncompressed of them uncompressed, $bugged bugged"
echo "the scan says: $("$scan" --check "$tree/maps" | tail -n 1)"

results=$dir/results
mkdir -p "$results"
rm -f "$results"/scan-*.json
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Loops need a shell, so every command runs in one, whose start-up time
# hyperfine measures and subtracts. Bugged maps make every command but the
# floor's end with status 1, which hyperfine warns of every time.
quiet_failures() { grep -v -e 'Ignoring non-zero exit code' -e '^ *$' >&2 || true; }
echo "measuring ($runs runs each, $cores cores)..."
hyperfine --style none --warmup 1 --runs "$runs" --ignore-failure --export-json "$results/scan-check.json" \
    "$scan --check --jobs 1 $tree/maps" \
    "$scan --check $tree/maps" \
    "for m in $tree/gzip/*.map; do $tool c \$m; done" \
    "find $tree/gzip -name '*.map' -print0 | xargs -0 -n 1 -P $cores $tool c" \
    "$dfloor --each $tree/maps/*.map" > /dev/null 2> >(quiet_failures)
hyperfine --style none --warmup 1 --runs "$runs" --ignore-failure --export-json "$results/scan-fix.json" \
    --prepare "rm -rf $work/fix && cp -R $tree/bugged $work/fix" "$scan --fix $work/fix" \
    --prepare "rm -rf $work/fix-gzip && cp -R $tree/bugged-gzip $work/fix-gzip" \
    "for m in $work/fix-gzip/*.map; do $tool f \$m; done" > /dev/null 2> >(quiet_failures)
# The repairs must have been made, or the comparison says nothing.
"$scan" --check "$work/fix" >/dev/null || echo "warning: the scan's --fix left maps bugged"
for m in "$work"/fix-gzip/*.map; do "$tool" c "$m" >/dev/null || echo "warning: mapscripts f left $m bugged"; done

# Instructions counted by callgrind do not depend on what else the machine
# is doing: the exact price of what the scan does beside the codec. The
# scan's status is 1 for the bugged maps.
instructions() {
    { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null || true; } |
        sed -n 's/.*Collected : //p'
}
count_one=$(instructions "$scan" --check --jobs 1 "$tree/maps")
count_floor=$(instructions "$dfloor" --each "$tree"/maps/*.map)

rm -rf "$work/fix" && cp -R "$tree/bugged" "$work/fix"
rss_check=$("$rss" "$scan" --check "$tree/maps")
rss_one=$("$rss" "$scan" --check --jobs 1 "$tree/maps")
rss_fix=$("$rss" "$scan" --fix "$work/fix")
python3 - "$results" "$tree/maps" "$cores" "$rss_check" "$rss_one" "$rss_fix" "$maps" "$bugged" "$count_one" \
    "$count_floor" <<'PY'
import json, os, sys
results, folder = sys.argv[1:3]
cores, rss_check, rss_one, rss_fix, maps, bugged, count_one, count_floor = map(int, sys.argv[3:11])

# The bound takes the largest map: its image (a gzip file's trailer gives
# its size) and its file twice; a run that repairs may hold its file twice
# more for the repair that another worker writes meanwhile.
def held(path, written=0):
    data = open(path, "rb").read()
    image = int.from_bytes(data[-4:], "little") if data[:2] == b"\x1f\x8b" else len(data)
    return image + (2 + written) * len(data)
largest = max(held(os.path.join(folder, name)) for name in os.listdir(folder))
largest_fix = max(held(os.path.join(folder, name), 2) for name in os.listdir(folder))

def load(name):
    with open(os.path.join(results, name + ".json")) as f:
        return json.load(f)["results"]

def wall(r): return r["median"] * 1000
def cpu(r): return (r["user"] + r["system"]) * 1000

one, many, loop, xargs, floor = load("scan-check")
fix, fixloop = load("scan-fix")
rows = [
    (f"`mapscripts-scan --check --jobs 1`, {maps} maps", one),
    (f"`mapscripts-scan --check` ({cores} jobs)", many),
    ("a shell loop of `mapscripts c`", loop),
    (f"`xargs -P {cores} mapscripts c`", xargs),
    ("libdeflate floor, every file in one process", floor),
    (f"`mapscripts-scan --fix` ({cores} jobs), {bugged} bugged maps", fix),
    ("a shell loop of `mapscripts f`, the same maps", fixloop),
]
print("| command | wall (median) | CPU (user + system) |")
print("|---|---|---|")
for label, r in rows:
    print(f"| {label} | {wall(r):.1f} ms | {cpu(r):.1f} ms |")
print()

def verdict(met): return "met" if met else "NOT met"
goals = [
    (f"`--check` at {cores} jobs against the loop", wall(loop) / wall(many), "times faster", "at least 10", wall(loop) / wall(many) >= 10),
    (f"`--check` at {cores} jobs against xargs", wall(xargs) / wall(many), "times faster", "faster", wall(many) < wall(xargs)),
    ("`--check --jobs 1` against the loop", wall(loop) / wall(one), "times faster", "at least 1.5", wall(loop) / wall(one) >= 1.5),
    ("`--check --jobs 1` against the floor, CPU", cpu(one) / cpu(floor), "times the floor", "at most 1.15", cpu(one) / cpu(floor) <= 1.15),
    ("`--check --jobs 1` against the floor, instructions", count_one / count_floor, "times the floor", "at most 1.15",
     count_one / count_floor <= 1.15),
    (f"`--fix` at {cores} jobs against the loop of `f`", wall(fixloop) / wall(fix), "times faster", "at least 5", wall(fixloop) / wall(fix) >= 5),
]
print("| goal | measured | wanted | |")
print("|---|---|---|---|")
for label, value, unit, wanted, met in goals:
    print(f"| {label} | {value:.2f} {unit} | {wanted} | {verdict(met)} |")
print()
print(f"Instructions (callgrind): `--check --jobs 1` {count_one:,}, the libdeflate floor {count_floor:,}.")
print()
MiB = 2**20
bound = cores * (largest / MiB + 4)
bound_fix = cores * (largest_fix / MiB + 4)
print(f"Peak resident memory: `--check` {rss_check / 1024:.1f} MiB at {cores} jobs, {rss_one / 1024:.1f} MiB at 1 job; "
      f"`--fix` {rss_fix / 1024:.1f} MiB at {cores} jobs. The bound, the jobs times (the largest map, its file twice "
      f"and 4 MiB): {bound:.1f} MiB at {cores} jobs, {largest / MiB + 4:.1f} MiB at 1 job; for `--fix`, with its file "
      f"four times, {bound_fix:.1f} MiB at {cores} jobs "
      f"({verdict(rss_check / 1024 <= bound and rss_fix / 1024 <= bound_fix and rss_one / 1024 <= largest / MiB + 4)}).")
PY

# The scan at the floor: larger trees than the mod's folder above, each
# measured in paired rounds (bench/paired_rounds.py) beside the floor in
# one process, the floor split over the cores (each of `cores` processes
# at once takes its share of the files, one after another), and the
# scans of 1.3.0 and 1.4.0, built from their commits when the checkout
# has them.
floor_dir=$dir/floor
mkdir -p "$floor_dir"
built_version() {  # NAME COMMIT; prints the scan's path, or nothing
    local source=$floor_dir/$1-source
    if [ ! -x "$source/out/mapscripts-scan" ]; then
        git rev-parse --verify -q "$2^{commit}" >/dev/null || return 0
        rm -rf "$source" && mkdir -p "$source"
        git archive "$2" | tar -x -C "$source"
        cmake -S "$source" -B "$source/out" -DCMAKE_BUILD_TYPE=Release -DMAPSCRIPTS_TESTS=OFF >/dev/null &&
            cmake --build "$source/out" -j "$(jobs_for_build)" --target mapscripts mapscripts-scan >/dev/null ||
            return 0
    fi
    echo "$PWD/$source/out"
}
v130=$(built_version 1.3.0 43c255e)
v140=$(built_version 1.4.0 8d80589)
[ -n "$v130" ] || echo "1.3.0 is not in this checkout: its figures are the ones written in doc/DEVELOPING.md"
[ -n "$v140" ] || echo "1.4.0 is not in this checkout: its figures are the ones written in doc/DEVELOPING.md"

# 3,000 of the mod's maps; 10,000 small maps (mapgen's, of 2 to 12 kB of
# objects, 100 of them 100 times over); 30,000 of those for the peak
# memory; a tree of 100,000 files of which 1,000 are maps, in 100 folders
# of 10 maps and 990 other files each; mapgen's clean maps of 16 and 64 MB.
many=$floor_dir/maps-3000 small=$floor_dir/small-10000 most=$floor_dir/small-30000 walk=$floor_dir/walk-100000
if [ ! -d "$walk" ]; then
    rm -rf "$many" "$small" "$most" "$floor_dir/made"
    mkdir -p "$many" "$small" "$most" "$walk" "$floor_dir/made"
    count=0
    while [ "$count" -lt 3000 ]; do
        for map in "$tree"/maps/*.map; do
            [ "$count" -lt 3000 ] && cp "$map" "$many/$count-$(basename "$map")"
            count=$((count + 1))
        done
    done
    for index in $(seq 0 99); do
        "$dir/mapgen" map "$floor_dir/made/small$index.map" $((2000 + 100 * index)) clean $((index + 1))
    done
    python3 - "$floor_dir/made" "$small" "$most" "$walk" <<'PY'
import os, shutil, sys
made, small, most, walk = sys.argv[1:5]
maps = sorted(os.path.join(made, name) for name in os.listdir(made))
for copy in range(300):
    for index, map in enumerate(maps):
        if copy < 100:
            shutil.copyfile(map, os.path.join(small, f"{copy:03}-{index:02}.map"))
        shutil.copyfile(map, os.path.join(most, f"{copy:03}-{index:02}.map"))
for folder in range(100):
    place = os.path.join(walk, f"folder{folder:02}")
    os.makedirs(place)
    for entry in range(1000):
        name = os.path.join(place, f"entry{entry:03}")
        if entry % 100 == 0:
            shutil.copyfile(maps[entry // 100 + folder % 90], name + ".map")
        else:
            open(name + ".msg", "wb").close()
PY
fi
for mb in 16 64; do
    [ -s "$floor_dir/clean-$mb.map" ] || "$dir/mapgen" map "$floor_dir/clean-$mb.map" $((mb * 1000000)) clean
done
ensure_packages "command -v libdeflate-gunzip" libdeflate-tools

python3 - "$floor_dir/plan.json" "$runs" "$cores" "$scan" "$tool" "$dfloor" "$v130" "$v140" "$many" "$small" \
    "$most" "$walk" "$floor_dir" "$rss" <<'PY'
import json, os, sys
out, runs, cores, scan, tool, dfloor, v130, v140, many, small, most, walk, floor_dir, rss = sys.argv[1:15]
cores = int(cores)
def files(folder):
    return sorted(os.path.join(folder, name) for name in os.listdir(folder))
def floors(folder):
    every = files(folder)
    share = -(-len(every) // cores)
    return {"floor": [[dfloor, "--each", *every]],
            f"floor in {cores} processes": [[dfloor, "--each", *every[at:at + share]] for at in range(0, len(every), share)]}
def scans(label, *arguments):
    found = {f"scan {label}": [[scan, *arguments]]}
    for name, version in (("1.3.0", v130), ("1.4.0", v140)):
        if version:
            found[f"scan {label}, {name}"] = [[os.path.join(version, "mapscripts-scan"), *arguments]]
    return found
large = {}
for mb in (16, 64):
    map = os.path.join(floor_dir, f"clean-{mb}.map")
    large[f"`mapscripts c`, {mb} MB"] = [[tool, "c", map]]
    large[f"`libdeflate-gunzip -t`, {mb} MB"] = [["libdeflate-gunzip", "-t", map]]
    if v140:
        large[f"`mapscripts c` 1.4.0, {mb} MB"] = [[os.path.join(v140, "mapscripts"), "c", map]]
walked = scans("--all --jobs 1", "--check", "--all", "--jobs", "1", walk)
walked.update(scans(f"--all --jobs {cores}", "--check", "--all", "--jobs", str(cores), walk))
plan = {"rounds": int(runs), "peak_rss": rss, "groups": [
    {"name": f"3,000 of the mod's maps, --check --jobs {cores}",
     "commands": {**scans(f"--jobs {cores}", "--check", "--jobs", str(cores), many), **floors(many)}},
    {"name": "10,000 small maps, --check --jobs 1",
     "commands": {**scans("--jobs 1", "--check", "--jobs", "1", small), **floors(small)}},
    {"name": f"10,000 small maps, --check --jobs {cores}",
     "commands": {**scans(f"--jobs {cores}", "--check", "--jobs", str(cores), small), **floors(small)}},
    {"name": "30,000 small maps, --check: peak memory",
     "commands": scans(f"--jobs {cores}", "--check", "--jobs", str(cores), most)},
    {"name": "100,000 files, 1,000 maps among them: the first line and the end", "commands": walked,
     "first_line": list(walked)},
    {"name": "large maps", "commands": large},
]}
jobs = f"--jobs {cores}"
plan["goals"] = [
    {"label": f"`--check {jobs}`, 3,000 maps, against the floor in {cores} processes", "group": plan["groups"][0]["name"],
     "key": "wall", "over": f"scan {jobs}", "under": f"floor in {cores} processes", "at_most": 1.05,
     "wanted": "at most 1.05 (1.10 loaded)"},
    {"label": "`--check --jobs 1`, 10,000 small maps, against the floor", "group": plan["groups"][1]["name"],
     "key": "wall", "over": "scan --jobs 1", "under": "floor", "at_most": 1.10, "wanted": "at most 1.10"},
    {"label": f"`--check {jobs}`, 10,000 small maps, against 1.3.0", "group": plan["groups"][2]["name"],
     "key": "wall", "over": f"scan {jobs}", "under": f"scan {jobs}, 1.3.0", "at_most": 1.0,
     "wanted": "at most 1.00"},
    {"label": f"`--check {jobs}`, 10,000 small maps, against the floor in {cores} processes",
     "group": plan["groups"][2]["name"], "key": "wall", "over": f"scan {jobs}", "under": f"floor in {cores} processes",
     "at_most": 1.10, "wanted": "(beside the above)"},
    {"label": "peak memory of a scan of 30,000 maps against 1.4.0's", "group": plan["groups"][3]["name"],
     "key": "rss", "over": f"scan {jobs}", "under": f"scan {jobs}, 1.4.0", "at_most": 1.2, "wanted": "at most 1.2"},
    {"label": "100,000 files at one job: the first line against 1.4.0's", "group": plan["groups"][4]["name"],
     "key": "first", "over": "scan --all --jobs 1", "under": "scan --all --jobs 1, 1.4.0", "at_most": 1.0,
     "wanted": "sooner"},
    {"label": "100,000 files at one job: the end against 1.4.0's", "group": plan["groups"][4]["name"],
     "key": "wall", "over": "scan --all --jobs 1", "under": "scan --all --jobs 1, 1.4.0", "at_most": 1.0,
     "wanted": "sooner"},
    {"label": f"100,000 files at {cores} jobs: the first line against 1.4.0's", "group": plan["groups"][4]["name"],
     "key": "first", "over": f"scan --all {jobs}", "under": f"scan --all {jobs}, 1.4.0", "at_most": 1.0,
     "wanted": "sooner"},
    {"label": f"100,000 files at {cores} jobs: the end against 1.4.0's", "group": plan["groups"][4]["name"],
     "key": "wall", "over": f"scan --all {jobs}", "under": f"scan --all {jobs}, 1.4.0", "at_most": 1.0,
     "wanted": "sooner"},
]
for mb in (16, 64):
    plan["goals"].append({"label": f"`mapscripts c`, {mb} MB map, against `libdeflate-gunzip -t`",
                          "group": "large maps", "key": "wall", "over": f"`mapscripts c`, {mb} MB",
                          "under": f"`libdeflate-gunzip -t`, {mb} MB", "at_most": 1.0, "wanted": "at most 1.00"})
with open(out, "w") as f:
    json.dump(plan, f)
PY
echo "load before: $(uptime)"
python3 bench/paired_rounds.py "$floor_dir/plan.json"
echo "load after: $(uptime)"
