#!/usr/bin/env bash
# Unpacks the example boards of Debian's gerbv package into DIR (default build/gerbv) without
# installing the package, and prints the folder of the examples. They are GPL-2: they are
# used by the tests, never committed.
set -euo pipefail
dir=${1:-build/gerbv}
examples="$dir/root/usr/share/doc/gerbv/examples"
if [[ ! -d "$examples" ]]; then
    mkdir -p "$dir"
    (
        cd "$dir"
        rm -f gerbv_*.deb
        if ! apt-get download gerbv >/dev/null 2>&1; then
            apt-get update >/dev/null
            apt-get download gerbv >/dev/null
        fi
        dpkg-deb -x gerbv_*.deb root
    )
fi
[[ -d "$examples" ]] || { echo "gerbv's examples are not in its package" >&2; exit 1; }
cd "$examples" && pwd
