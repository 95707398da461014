#!/usr/bin/env bash
# The SDK as a host project takes it: installs the build into a scratch folder, checks the layout,
# the stripped DLL and its debug link and the imports of kvmk64.lib, builds the installed example
# as a CMake project of its own with find_package(Kolvane), links a host the MSVC way against
# kvmk64.lib, and has both programs make a patch under Wine that the tests' applier checks.
#
#     install_test.sh BUILD SOURCE CMAKE GENERATOR OBJDUMP NM
set -euo pipefail

build=$1 source=$2 cmake=$3 generator=$4 objdump=$5 nm=$6

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kolvane-sdk.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
sdk=$scratch/sdk
failures=0

fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

# Runs a step with its output kept aside, and shows that output only when it fails.
quietly() {
    if ! "$@" >"$scratch/step.log" 2>&1; then
        cat "$scratch/step.log" >&2
        echo "FAILED: $*" >&2
        exit 1
    fi
}

quietly "$cmake" --install "$build" --prefix "$sdk"

docs=$sdk/share/doc/Kolvane
for file in bin/kvmk64.dll bin/kvmk64.dll.debug include/kolvane/build.h lib/libkvmk64.dll.a \
    lib/kvmk64.lib lib/cmake/Kolvane/kolvane-config.cmake \
    lib/cmake/Kolvane/kolvane-config-version.cmake share/doc/Kolvane/README.md \
    share/doc/Kolvane/docs/language.md share/doc/Kolvane/examples/host.c \
    share/doc/Kolvane/examples/CMakeLists.txt; do
    [[ -f $sdk/$file ]] || fail "$file is not installed"
done
cmp -s "$source/include/kolvane/build.h" "$sdk/include/kolvane/build.h" ||
    fail "the installed header is not the source's"

# Stripped: no debug section and no symbol table left in the DLL. Each tool's output is read
# whole, since a grep that stops early would fail the tool on a broken pipe.
dll=$sdk/bin/kvmk64.dll
sections=$("$objdump" -h "$dll")
grep -q ' \.gnu_debuglink ' <<<"$sections" || fail "bin/kvmk64.dll has no debug link"
! grep -q ' \.debug_' <<<"$sections" || fail "bin/kvmk64.dll keeps debug sections"
grep -q '^no symbols' <<<"$("$objdump" -t "$dll")" || fail "bin/kvmk64.dll keeps its symbol table"
# objdump follows the debug link only to a file of the recorded name whose checksum matches.
links=$("$objdump" --dwarf=follow-links --dwarf=aranges "$dll" 2>&1)
grep -qF "loaded from $sdk/bin/kvmk64.dll.debug)" <<<"$links" ||
    fail "the debug link does not lead to bin/kvmk64.dll.debug: $(head -3 <<<"$links")"
grep -q ' KolvaneBuildOpen$' <<<"$("$nm" "$sdk/bin/kvmk64.dll.debug")" ||
    fail "bin/kvmk64.dll.debug lacks the symbols"

# kvmk64.lib imports exactly the exports of the module definition, each by its own thunk.
expected=$(sed -nE 's/^[[:space:]]+(Kolvane[A-Za-z]+) @[0-9]+.*/\1/p' "$source/src/api/kvmk64.def" |
    sort)
imports=$("$nm" "$sdk/lib/kvmk64.lib" | sed -nE 's/^[0-9a-f]+ I __imp_(.*)/\1/p' | sort)
thunks=$("$nm" "$sdk/lib/kvmk64.lib" | sed -nE 's/^[0-9a-f]+ T (Kolvane.*)/\1/p' | sort)
(($(wc -l <<<"$expected") == 18)) || fail "the module definition does not list eighteen exports"
[[ $imports == "$expected" ]] || fail "kvmk64.lib imports: $(tr '\n' ' ' <<<"$imports")"
[[ $thunks == "$expected" ]] || fail "kvmk64.lib's thunks: $(tr '\n' ' ' <<<"$thunks")"

# A host project of its own. The toolchain file keeps package searches inside the MinGW root, so
# the package folder is given directly.
quietly "$cmake" -S "$docs/examples" -B "$scratch/host" -G "$generator" \
    -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64.cmake" \
    -DKolvane_DIR="$sdk/lib/cmake/Kolvane"
quietly "$cmake" --build "$scratch/host"
cmp -s "$dll" "$scratch/host/kvmk64.dll" || fail "the host project did not copy the DLL beside it"

# A host for MSVC, linked against kvmk64.lib by a linker that reads libraries as MSVC's does.
for tool in clang lld-link; do
    if ! command -v "$tool" >/dev/null; then
        echo "FAILED: $tool is missing (scripts/test.sh installs it)" >&2
        exit 1
    fi
done
mkdir -p "$scratch/msvc-host"
quietly clang --target=x86_64-pc-windows-msvc -std=c99 -ffreestanding -Wall -Werror \
    -I "$sdk/include" -c "$source/tests/sdk/msvc_host.c" -o "$scratch/msvc-host/host.obj"
quietly lld-link /nologo /entry:Start /subsystem:console /nodefaultlib \
    "$scratch/msvc-host/host.obj" "$sdk/lib/kvmk64.lib" /out:"$scratch/msvc-host/kvhost.exe"
cp "$dll" "$scratch/msvc-host/"

old=$scratch/old new=$scratch/new
mkdir -p "$old/docs" "$new/docs"
printf 'Version 1\r\n' >"$old/readme.txt"
printf 'Version 2, longer\r\n' >"$new/readme.txt"
printf 'Gone\r\n' >"$old/docs/gone.txt"
printf 'Added\r\n' >"$new/docs/added.txt"
seq 1 3000 >"$old/data.txt"
{ seq 1 1500; echo changed; seq 1502 3000; } >"$new/data.txt"

# Wine shows the Linux root as drive Z:.
wine_path() { printf 'Z:%s' "${1//\//\\}"; }

for host in host msvc-host; do
    program=$scratch/$host/kvhost.exe
    if ! grep -q 'DLL Name: kvmk64.dll' <<<"$("$objdump" -p "$program")"; then
        fail "$host: the program does not import kvmk64.dll"
        continue
    fi
    work=$scratch/$host-run
    mkdir -p "$work"
    printf 'OLDDIR "%s" /F\r\nNEWDIR "%s" /F\r\nOUTPUT update\r\nFILE *\r\n' \
        "$(wine_path "$old")" "$(wine_path "$new")" >"$work/make.txt"
    if ! (cd "$work" && "$source/scripts/wine.sh" "$program" make.txt) >"$work/log" 2>&1; then
        fail "$host: the build failed: $(grep -v '^wine: ' "$work/log")"
        continue
    fi
    if ! (cd "$work" && "$source/scripts/wine.sh" "$build/bin/kvcheck.exe" UPDATE.KVN \
        "$(wine_path "$old")" "$(wine_path "$new")") >"$work/check" 2>&1; then
        fail "$host: the patch does not rebuild the new folder: $(grep -v '^wine: ' "$work/check")"
    fi
done

if ((failures == 0)); then
    echo "The installed SDK builds hosts that make patches."
fi
((failures == 0))
