#!/usr/bin/env bash
# Formats every C and C++ source in place; with --check, only reports what would change.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=(-i)
[[ "${1:-}" != --check ]] || mode=(--dry-run --Werror)
find . -path ./build -prune -o \( -name '*.h' -o -name '*.c' -o -name '*.cpp' \) -print0 |
    xargs -0 clang-format "${mode[@]}"
