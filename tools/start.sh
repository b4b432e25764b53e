#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOCK_BUILD_TESTS=OFF
cmake --build build/release --target varnock varnock-quote varnock-extra
exec build/release/app/varnock "$@"
