#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds both presets and runs all tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install.sh cmake ninja-build g++ g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    wine wine64 googletest libgtest-dev libgmock-dev clang-format clang lld
scripts/format.sh --check

for preset in sanitize windows; do
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    ctest --preset "$preset" --parallel "$(nproc)"
done
