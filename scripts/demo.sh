#!/usr/bin/env bash
# Makes a patch that turns the folder OLD into the folder NEW, with the example host and the DLL
# under Wine. Without arguments it makes a small pair of folders to show it on.
#
#     scripts/demo.sh [OLD NEW]
#
# The patch, its documentation file and the command file stay in the folder that it names.
set -euo pipefail
cd "$(dirname "$0")/.."
repository=$PWD

if (($# != 0 && $# != 2)); then
    echo "usage: $0 [OLD NEW]" >&2
    exit 2
fi

scripts/install.sh cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 googletest
cmake --preset windows >/dev/null
cmake --build --preset windows --target kvhost

work=$(mktemp -d "${TMPDIR:-/tmp}/kolvane-demo.XXXXXX")
if (($# == 2)); then
    old=$(realpath "$1")
    new=$(realpath "$2")
else
    old=$work/old
    new=$work/new
    mkdir -p "$old/docs" "$new/docs" "$new/lib"
    printf 'Version 1 of the program.\r\n' >"$old/readme.txt"
    printf 'Version 2 of the program, with a longer note.\r\n' >"$new/readme.txt"
    seq 1 4000 >"$old/data.txt"
    { seq 1 1999; echo changed; seq 2001 4000; } >"$new/data.txt"
    printf 'Gone in version 2.\r\n' >"$old/docs/obsolete.txt"
    printf 'Same in both.\r\n' | tee "$old/docs/same.txt" >"$new/docs/same.txt"
    printf 'New in version 2.\r\n' >"$new/lib/added.txt"
fi

# The library sees Windows paths; Wine shows the Linux ones on drive Z:.
wine_path() { scripts/wine.sh winepath -w "$1" 2>/dev/null; }
cat >"$work/make.txt" <<COMMANDS
OLDDIR "$(wine_path "$old")" /F
NEWDIR "$(wine_path "$new")" /F
OUTPUT update
UNICODE
FILE *
COMMANDS

cd "$work"
if "$repository/scripts/wine.sh" "$repository/build/windows/bin/kvhost.exe" make.txt; then
    echo "The patch and its documentation are in $work:"
    ls -l "$work"
else
    echo "No patch was made; the command file is $work/make.txt." >&2
    exit 1
fi
