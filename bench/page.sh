#!/usr/bin/env bash
# The page's time to judge a map in Chromium beside the console tool's: the
# typical map, its bugged twin, and a 1.5 MB real map when the corpus lies
# beside the project (it is not ours to ship). Then a mod's scale: folders
# of 1,000 maps, made by mapgen and copied from the corpus (in out/bench,
# never in the project), from the chooser to "Done." beside
# `mapscripts-scan --check --jobs 1` on the same folder, as a ratio.
# Medians of RUNS runs.
#   bench/page.sh [RUNS]
# It measures and prints; it never fails for being slow, and says why when
# it cannot run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
ensure_build_tools
ensure_packages "command -v hyperfine" hyperfine
if ! ensure_emscripten || ! ensure_chromium || ! ensure_node; then
    echo "page: not measured, it needs emscripten, Chromium and Node.js"
    exit 0
fi
(cd tests/web && npm ci --no-audit --no-fund >/dev/null)
runs=${1:-10}
dir=out/bench
build_preset bench --target mapscripts mapscripts-scan mapgen
bash scripts/web.sh "$dir/page" >/dev/null
maps=$dir/maps
mkdir -p "$maps"
[ -s "$maps/typical.map" ] || "$dir/mapgen" map "$maps/typical.map" 300000 clean
[ -s "$maps/typical-bugged.map" ] || "$dir/mapgen" map "$maps/typical-bugged.map" 300000 bugged
measured=("$maps/typical.map" "$maps/typical-bugged.map")
real=../shared/corpus/maps/navarro.map
if [ -e "$real" ]; then
    cp "$real" "$maps/real-navarro.map"
    measured+=("$maps/real-navarro.map")
else
    echo "page: no real map measured, $real is not there"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
median_ms() {  # JSON
    python3 -c 'import json,sys; print("%.2f" % (json.load(open(sys.argv[1]))["results"][0]["median"] * 1000))' "$1"
}
# examine() builds the repaired file of a bugged map, as `f` does before it
# writes; `c` only judges.
printf '| map | image | `mapscripts c` | `mapscripts f` | page: `examine()` | page: chosen to drawn |\n'
printf '|---|---|---|---|---|---|\n'
node bench/page.mjs maps "$dir/page/mapscripts.html" "$(chromium_path)" "$runs" "${measured[@]}" |
    while read -r name examine whole; do
        map=$maps/$name
        hyperfine --style none --warmup 2 --runs "$runs" -N --ignore-failure --export-json "$scratch/c.json" \
            "$PWD/$dir/mapscripts c $map" >/dev/null 2>&1
        hyperfine --style none --warmup 2 --runs "$runs" --prepare "cp $map $scratch/work.map" \
            --export-json "$scratch/f.json" "$PWD/$dir/mapscripts f $scratch/work.map" >/dev/null 2>&1
        size=$(gzip -l "$map" | awk 'NR == 2 { printf "%.2f MB", $2 / 1000000 }')
        echo "| $name | $size | $(median_ms "$scratch/c.json") ms | $(median_ms "$scratch/f.json") ms | $examine ms | $whole ms |"
    done

# 1,000 maps: mapgen's typical ones, a tenth of them bugged, and the real
# maps of the corpus copied round until there are as many.
trees=("$dir/tree-made")
[ -e "$dir/tree-made/map0999.map" ] || "$dir/mapgen" batch "$dir/tree-made" 1000
corpus=../shared/corpus/maps
if [ -d "$corpus" ]; then
    trees+=("$dir/tree-real")
    if [ ! -e "$dir/tree-real/0999.map" ]; then
        mkdir -p "$dir/tree-real"
        python3 - "$corpus" "$dir/tree-real" <<'PY'
import os, shutil, sys
real = sorted(f for f in os.listdir(sys.argv[1]) if f.lower().endswith(".map"))
for i in range(1000):
    shutil.copyfile(os.path.join(sys.argv[1], real[i % len(real)]), os.path.join(sys.argv[2], "%04d.map" % i))
PY
    fi
else
    echo "page: no real folder measured, $corpus is not there"
fi
echo
printf '| 1,000 maps | `mapscripts-scan --check --jobs 1` | page: chosen to "Done." | page / scan |\n'
printf '|---|---|---|---|\n'
node bench/page.mjs folders "$dir/page/mapscripts.html" "$(chromium_path)" "$runs" "${trees[@]}" |
    while read -r name page_ms; do
        hyperfine --style none --warmup 1 --runs "$runs" -N --ignore-failure --export-json "$scratch/scan.json" \
            "$PWD/$dir/mapscripts-scan --check --jobs 1 $PWD/$dir/$name" >/dev/null 2>&1
        scan_ms=$(median_ms "$scratch/scan.json")
        ratio=$(python3 -c 'import sys; print("%.1f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$page_ms" "$scan_ms")
        echo "| $name | $scan_ms ms | $page_ms ms | ${ratio}x |"
    done
