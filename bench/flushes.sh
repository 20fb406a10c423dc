#!/usr/bin/env bash
# What a repair's flushes cost against 1.3.0, which flushed the map alone:
# `mapscripts f` on a typical bugged map (mapgen's, of 200 kB of objects),
# and `mapscripts-scan --fix --jobs 15` of 300 bugged maps (150 to 449 kB
# of objects), each on an ext4 and a btrfs of its own, on loop devices over
# files in a temporary folder, so that every flush reaches a device. 1.3.0
# is built from its tag (or its release commit) into that folder, and goes
# with it. The figures are printed beside the goals: `f` within 1.35 times
# 1.3.0's wall time, the scan within 1.10 times.
#   bench/flushes.sh [RUNS]     RUNS per measurement, 10 by default
# Root only, for the loop devices. It measures and prints; it never fails
# for being slow.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
ensure_build_tools
ensure_packages "command -v hyperfine" hyperfine
ensure_packages "command -v python3" python3
ensure_packages "command -v mkfs.btrfs" btrfs-progs
ensure_packages "command -v mkfs.ext4" e2fsprogs
runs=${1:-10}
dir=out/bench
if [ "$(id -u)" != 0 ]; then
    echo "only root may set up a loop device and mount a file system: nothing measured"
    exit 0
fi
build_preset bench --target mapscripts mapscripts-scan mapgen
tool=$PWD/$dir/mapscripts
scan=$PWD/$dir/mapscripts-scan

work=$(mktemp -d)
devices=()
cleanup() {
    for mount in "$work"/mnt-*; do
        [ -d "$mount" ] && { umount "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null || true; }
    done
    for device in "${devices[@]}"; do
        losetup -d "$device" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

old=$(git rev-parse -q --verify 'v1.3.0^{commit}' || git log --format=%H -1 --grep='^Version 1\.3\.0:' || true)
if [ -z "$old" ]; then
    echo "neither the tag v1.3.0 nor its release commit is in this checkout: nothing to compare with"
    exit 0
fi
echo "building 1.3.0 (${old:0:7}) in $work/v1.3.0..."
mkdir -p "$work/v1.3.0"
git archive "$old" | tar -x -C "$work/v1.3.0"
cmake -S "$work/v1.3.0" -B "$work/v1.3.0/out" -DCMAKE_BUILD_TYPE=Release -DMAPSCRIPTS_TESTS=OFF >/dev/null
cmake --build "$work/v1.3.0/out" -j "$(jobs_for_build)" --target mapscripts mapscripts-scan >/dev/null
oldTool=$work/v1.3.0/out/mapscripts
oldScan=$work/v1.3.0/out/mapscripts-scan

mkdir -p "$work/maps"
"$dir/mapgen" map "$work/typical.map" 200000 bugged 1
for index in $(seq 0 299); do
    "$dir/mapgen" map "$work/maps/bugged$index.map" $((150000 + 1000 * index)) bugged $((index + 1))
done

# mount_loop KIND: a fresh file system of that kind, mounted at
# $work/mnt-KIND.
mount_loop() {
    local image=$work/$1.img mount=$work/mnt-$1
    truncate -s 1G "$image"
    local device
    device=$(losetup --find --show "$image")
    devices+=("$device")
    case $1 in
        ext4) mkfs.ext4 -q -F "$device" ;;
        btrfs) mkfs.btrfs -q -f "$device" ;;
    esac
    mkdir -p "$mount"
    mount -t "$1" "$device" "$mount"
}

results=$dir/results
mkdir -p "$results"
for kind in ext4 btrfs; do
    mount_loop "$kind"
    mount=$work/mnt-$kind
    echo "measuring on $kind ($runs runs each)..."
    # Each run repairs a fresh copy, on the device before the clock starts.
    hyperfine --style none --warmup 1 --runs "$runs" --export-json "$results/flushes-f-$kind.json" \
        --prepare "cp $work/typical.map $mount/typical.map && sync -f $mount" \
        -n "1.3.0" "$oldTool f $mount/typical.map" \
        --prepare "cp $work/typical.map $mount/typical.map && sync -f $mount" \
        -n "now" "$tool f $mount/typical.map" >/dev/null
    hyperfine --style none --warmup 1 --runs "$runs" --export-json "$results/flushes-scan-$kind.json" \
        --prepare "rm -rf $mount/fix && cp -R $work/maps $mount/fix && sync -f $mount" \
        -n "1.3.0" "$oldScan --fix --jobs 15 $mount/fix" \
        --prepare "rm -rf $mount/fix && cp -R $work/maps $mount/fix && sync -f $mount" \
        -n "now" "$scan --fix --jobs 15 $mount/fix" >/dev/null
    # The repairs must have been made, or the figures say nothing.
    "$scan" --check "$mount/fix" >/dev/null || echo "warning: the scan's --fix left maps bugged on $kind"
    "$tool" c "$mount/typical.map" >/dev/null || echo "warning: mapscripts f left the map bugged on $kind"
done

python3 - "$results" <<'PY'
import json, os, sys
results = sys.argv[1]

def medians(name):
    with open(os.path.join(results, name + ".json")) as f:
        old, new = json.load(f)["results"]
    return old["median"] * 1000, new["median"] * 1000

print("| file system | command | 1.3.0 (median) | now (median) | now / 1.3.0 | wanted | |")
print("|---|---|---|---|---|---|---|")
for kind in ("ext4", "btrfs"):
    for name, label, goal in (("f", "`mapscripts f`, a typical map", 1.35),
                              ("scan", "`mapscripts-scan --fix --jobs 15`, 300 bugged maps", 1.10)):
        old, new = medians(f"flushes-{name}-{kind}")
        ratio = new / old
        print(f"| {kind} | {label} | {old:.1f} ms | {new:.1f} ms | {ratio:.2f} | at most {goal:.2f} | "
              f"{'met' if ratio <= goal else 'NOT met'} |")
PY
