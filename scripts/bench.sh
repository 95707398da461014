#!/usr/bin/env bash
# The benchmark: real releases and made data, each patch built by kvmk64.dll under Wine, checked
# with the tests' applier, and set beside `xdelta3 -9` (a delta tool of another format) as a
# yardstick. It is not a test and CI does not run it.
#
#     scripts/bench.sh [ROW...]
#
# ROW is any of: releases verify tree files large shapes (all by default). The downloads and the
# made data stay in KOLVANE_BENCH_DIR (default: the folder kolvane-bench in TMP) for the next run.
#
# For each patch it prints the patch's size, the seconds inside the build call, and the peak
# working set of the host process during the call less its working set before it. The yardstick's
# time is that of its whole process, start included; for a tree it is the sum over the files that
# differ, and its size the total of its patches. Both sides run KOLVANE_BENCH_RUNS times (3 by
# default) and the fastest run counts, since the load of a shared machine swings single runs by a
# third; memory is the largest of the runs. Each row's verdict is the goal that the row must reach.
set -euo pipefail
cd "$(dirname "$0")/.."
repository=$PWD

rows=("$@")
runs=${KOLVANE_BENCH_RUNS:-3}
((${#rows[@]})) || rows=(releases verify tree files large shapes)

scripts/install.sh cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 googletest xdelta3
# Node's own builds bring npm without Debian's package; either will do.
for tool in npm python3; do
    command -v "$tool" >/dev/null || scripts/install.sh "$tool"
done
cmake --preset windows >/dev/null
cmake --build --preset windows --target kvbench kvcheck >/dev/null
bin=$repository/build/windows/bin

work=${KOLVANE_BENCH_DIR:-${TMPDIR:-/tmp}/kolvane-bench}
mkdir -p "$work"

# Wine shows the Linux root as drive Z:.
wine_path() { printf 'Z:%s' "${1//\//\\}"; }

# Unpacks an npm package into $work/npm/NAME-VERSION once and prints that folder.
fetch() {
    local name=$1 version=$2
    local folder=$work/npm/${name//\//-}-$version
    if [[ ! -e $folder/.done ]]; then
        rm -rf "$folder" && mkdir -p "$folder"
        (cd "$folder" && npm pack --silent "$name@$version" >/dev/null && tar xzf ./*.tgz && rm ./*.tgz)
        touch "$folder/.done"
    fi
    printf '%s/package' "$folder"
}

# Folders old/ and new/ that hold one file each, under one name.
file_pair() {
    local folder=$1 old=$2 new=$3
    rm -rf "$folder" && mkdir -p "$folder/old" "$folder/new"
    cp "$old" "$folder/old/$(basename "$new")"
    cp "$new" "$folder/new/$(basename "$new")"
}

# The smaller of the best time so far (empty before the first run) and a new one.
fastest() { awk -v best="$1" -v new="$2" 'BEGIN { print (best == "" || new + 0 < best + 0) ? new : best }'; }

# Results of the last kolvane run and the last yardstick run.
size=0 seconds=0 memory=0 xsize=0 xseconds=0

# Builds the patch of OLD to NEW with the given command lines (and a memory size in KB, if
# KOLVANE_MEMORY is set), checks it, and prints its line.
kolvane() {
    local label=$1 old=$2 new=$3
    shift 3
    local case=$work/run/$label
    rm -rf "$case" && mkdir -p "$case"
    {
        echo "OLDDIR \"$(wine_path "$old")\" /F"
        echo "NEWDIR \"$(wine_path "$new")\" /F"
        echo "OUTPUT bench"
        printf '%s\n' "$@"
        echo "FILE *"
    } >"$case/make.txt"
    local line run run_seconds run_memory
    seconds="" memory=0
    for ((run = 0; run < runs; ++run)); do
        if ! line=$(cd "$case" && "$repository/scripts/wine.sh" "$bin/kvbench.exe" make.txt \
            ${KOLVANE_MEMORY:+"$KOLVANE_MEMORY"} 2>"$case/errors"); then
            echo "$label: THE BUILD FAILED: $(grep -v '^wine: ' "$case/errors")" >&2
            exit 1
        fi
        run_seconds=$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$line")
        run_memory=$(sed -E 's/.*peak=([0-9]+) before=([0-9]+).*/\1 \2/' <<<"$line" |
            awk '{print $1 - $2}')
        seconds=$(fastest "$seconds" "$run_seconds")
        memory=$((run_memory > memory ? run_memory : memory))
    done
    size=$(stat -c %s "$case/BENCH.KVN")
    local check
    if ! check=$(cd "$case" && "$repository/scripts/wine.sh" "$bin/kvcheck.exe" BENCH.KVN \
        "$(wine_path "$old")" "$(wine_path "$new")" 2>&1 | grep -v '^wine: '); then
        echo "$label: THE PATCH DOES NOT ROUND-TRIP: $check" >&2
        exit 1
    fi
    printf '%-34s %12d %9.2f %9.1f' "$label" "$size" "$seconds" "$(awk "BEGIN{print $memory/1048576}")"
}

# Times xdelta3 -9 over every file of NEW that is not in OLD as it is, and prints its part. Which
# files differ is found before the clock starts.
yardstick() {
    local old=$1 new=$2
    local out=$work/run/xdelta.out
    local changed=() relative
    while IFS= read -r -d '' relative; do
        relative=${relative#./}
        if [[ ! -f $old/$relative ]] || ! cmp -s "$old/$relative" "$new/$relative"; then
            changed+=("$relative")
        fi
    done < <(cd "$new" && find . -type f -print0)
    local start end run run_seconds
    xseconds=""
    for ((run = 0; run < runs; ++run)); do
        xsize=0
        start=$(date +%s%N)
        for relative in "${changed[@]}"; do
            if [[ -f $old/$relative ]]; then
                xdelta3 -9 -e -f -s "$old/$relative" "$new/$relative" "$out"
            else
                xdelta3 -9 -e -f "$new/$relative" "$out"
            fi
            xsize=$((xsize + $(stat -c %s "$out")))
        done
        end=$(date +%s%N)
        run_seconds=$(awk "BEGIN{print ($end - $start) / 1e9}")
        xseconds=$(fastest "$xseconds" "$run_seconds")
    done
    printf ' %12d %9.2f' "$xsize" "$xseconds"
}

verdict() { if awk "BEGIN{exit !($1)}"; then echo "  ok   $2"; else echo "  MISS $2"; fi; }

header() {
    printf '\n%-34s %12s %9s %9s %12s %9s  %s\n' "$1" "size" "seconds" "MB" "xdelta3" \
        "seconds" "goal"
}

# Makes the generated data of a row once; the same bytes on every run.
generate() {
    local kind=$1 folder=$work/made/$1
    [[ -e $folder/.done ]] && return 0
    rm -rf "$folder" && mkdir -p "$folder"
    python3 - "$kind" "$folder" <<'PYTHON'
import os, random, sys

kind, folder = sys.argv[1], sys.argv[2]
rng = random.Random(20240613)

def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)

def edited(data, count):
    """A few scattered edits: changed bytes, inserted bytes and deleted bytes."""
    data = bytearray(data)
    for _ in range(count):
        at = rng.randrange(len(data))
        what = rng.randrange(3)
        if what == 0:
            data[at:at + 8] = rng.randbytes(8)
        elif what == 1:
            data[at:at] = rng.randbytes(rng.randrange(1, 200))
        else:
            del data[at:at + rng.randrange(1, 200)]
    return bytes(data)

def text(length):
    words = [b"alpha", b"beta", b"gamma", b"delta", b"value", b"index", b"return", b"\r\n"]
    out = bytearray()
    while len(out) < length:
        out += rng.choice(words) + b" "
    return bytes(out[:length])

if kind.startswith("files"):
    count = int(kind[len("files"):])
    names = ["readme.txt", "index.js", "package.json", "main.css", "data.bin"]
    for i in range(count):
        relative = f"dir{i // 25:04d}/sub{i % 5}/{names[i % len(names)] if i % 3 else f'file{i}.txt'}"
        old = text(rng.randrange(200, 4000))
        new = edited(old, 2) if i % 10 == 0 else old
        write(f"{folder}/old/{relative}", old)
        write(f"{folder}/new/{relative}", new)
elif kind.startswith("large"):
    megabytes = int(kind[len("large"):])
    old = rng.randbytes(megabytes << 20)
    write(f"{folder}/old/large.bin", old)
    write(f"{folder}/new/large.bin", edited(old, megabytes * 4))
else:
    length = 8 << 20
    if kind == "zeros":
        old = bytes(length)
    elif kind == "period12":
        old = (rng.randbytes(12) * (length // 12 + 1))[:length]
    else:
        old = rng.randbytes(length)
    write(f"{folder}/old/{kind}.bin", old)
    write(f"{folder}/new/{kind}.bin", edited(old, 16))
PYTHON
    touch "$folder/.done"
}

mkdir -p "$work/run"
esbuild_per_byte=""

releases() {
    header "single files (defaults; TYPE E SQUEEZE)"
    local esbuild_old esbuild_new rollup_old rollup_new
    esbuild_old=$(fetch @esbuild/win32-x64 0.21.4)/esbuild.exe
    esbuild_new=$(fetch @esbuild/win32-x64 0.21.5)/esbuild.exe
    rollup_old=$(fetch @rollup/rollup-win32-x64-msvc 4.18.0)/rollup.win32-x64-msvc.node
    rollup_new=$(fetch @rollup/rollup-win32-x64-msvc 4.18.1)/rollup.win32-x64-msvc.node
    local name old new
    for name in esbuild rollup; do
        old=${name}_old new=${name}_new
        file_pair "$work/pairs/$name" "${!old}" "${!new}"
        local pair=$work/pairs/$name bytes
        bytes=$(stat -c %s "${!new}")
        local limit
        limit=$(awk "BEGIN{print 12 * $bytes / 1048576 + 40}")
        local settings
        for settings in defaults squeeze; do
            local lines=()
            [[ $settings == squeeze ]] && lines=("TYPE E" "SQUEEZE")
            kolvane "$name $settings" "$pair/old" "$pair/new" "${lines[@]}"
            yardstick "$pair/old" "$pair/new"
            verdict "$seconds <= 0.5 * $xseconds && $memory / 1048576 <= $limit" \
                "at most half xdelta3's time, at most $(printf '%.0f' "$limit") MB"
            if [[ $name == esbuild && $settings == defaults ]]; then
                esbuild_per_byte=$(awk "BEGIN{print $seconds / $bytes}")
            fi
        done
    done
}

verify() {
    header "a 32 MB executable (defaults; TESTPATCHES)"
    local pair=$work/pairs/biome
    file_pair "$pair" "$(fetch @biomejs/cli-win32-x64 1.9.3)/biome.exe" \
        "$(fetch @biomejs/cli-win32-x64 1.9.4)/biome.exe"
    local without
    kolvane "biome.exe 1.9.3 to 1.9.4" "$pair/old" "$pair/new"
    without=$seconds
    yardstick "$pair/old" "$pair/new"
    echo
    kolvane "the same, TESTPATCHES" "$pair/old" "$pair/new" "TESTPATCHES"
    verdict "$seconds <= 1.25 * $without" "at most 1.25 times the time without it"
}

tree() {
    header "a tree (defaults)"
    local old new
    old=$(fetch typescript 5.4.4)
    new=$(fetch typescript 5.4.5)
    kolvane "typescript 5.4.4 to 5.4.5" "$old" "$new"
    yardstick "$old" "$new"
    verdict "$seconds <= $xseconds" "no slower than xdelta3 over the changed files"
}

files() {
    header "small files, a tenth changed (defaults)"
    local count first=""
    for count in 5000 20000; do
        generate "files$count"
        kolvane "$count files" "$work/made/files$count/old" "$work/made/files$count/new"
        yardstick "$work/made/files$count/old" "$work/made/files$count/new"
        if [[ -z $first ]]; then
            first=$seconds
            echo
        else
            verdict "$seconds <= 5 * $first" "at most 5 times the time of 5000 files"
        fi
    done
}

large() {
    header "large files with scattered edits (defaults)"
    generate large32
    generate large128
    local first
    kolvane "32 MB" "$work/made/large32/old" "$work/made/large32/new"
    yardstick "$work/made/large32/old" "$work/made/large32/new"
    first=$seconds
    verdict "$seconds <= 3 * $xseconds" "at most 3 times xdelta3's time"
    kolvane "128 MB" "$work/made/large128/old" "$work/made/large128/new"
    yardstick "$work/made/large128/old" "$work/made/large128/new"
    verdict "$seconds <= 3 * $xseconds && $seconds <= 7 * $first" \
        "at most 3 times xdelta3's time and 7 times that of 32 MB"
    KOLVANE_MEMORY=16384 kolvane "32 MB, memory size 16384 KB" "$work/made/large32/old" \
        "$work/made/large32/new"
    yardstick "$work/made/large32/old" "$work/made/large32/new"
    verdict "$seconds <= 10 * $xseconds" "at most 10 times xdelta3's time, round-trips"
}

shapes() {
    header "8 MB shapes with a few edits (defaults)"
    if [[ -z $esbuild_per_byte ]]; then
        local pair=$work/pairs/esbuild
        file_pair "$pair" "$(fetch @esbuild/win32-x64 0.21.4)/esbuild.exe" \
            "$(fetch @esbuild/win32-x64 0.21.5)/esbuild.exe"
        kolvane "esbuild (for the time per byte)" "$pair/old" "$pair/new" >/dev/null
        esbuild_per_byte=$(awk "BEGIN{print $seconds / $(stat -c %s "$pair/new/esbuild.exe")}")
    fi
    local kind
    for kind in zeros period12 random; do
        generate "$kind"
        kolvane "$kind" "$work/made/$kind/old" "$work/made/$kind/new"
        yardstick "$work/made/$kind/old" "$work/made/$kind/new"
        local bytes
        bytes=$(stat -c %s "$work/made/$kind/new/$kind.bin")
        verdict "$seconds / $bytes <= 5 * $esbuild_per_byte" \
            "at most 5 times esbuild.exe's time per byte"
    done
}

for row in "${rows[@]}"; do
    case $row in
        releases | verify | tree | files | large | shapes) "$row" ;;
        *)
            echo "unknown row: $row" >&2
            exit 2
            ;;
    esac
done
