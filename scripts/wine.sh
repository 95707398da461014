#!/usr/bin/env bash
# Runs a Windows program under Wine, in a prefix of the project's own outside the repository.
set -euo pipefail

export WINEPREFIX="${KOLVANE_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/kolvane/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES='mscoree,mshtml,winemenubuilder.exe=;winedbg.exe=d'
export LC_ALL=C.UTF-8

mkdir -p "$WINEPREFIX"
(
    # Test programs start side by side; only one of them may create the prefix.
    flock 9
    if [[ ! -e "$WINEPREFIX/.ready" ]]; then
        wine wineboot --init >/dev/null 2>&1 9>&-
        touch "$WINEPREFIX/.ready"
    fi
) 9>"$WINEPREFIX.lock"

exec wine "$@"
