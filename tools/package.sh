#!/usr/bin/env bash
# Builds the Debian package in build/package (installs what is missing with apt-get).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh dpkg-dev file
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOCK_BUILD_TESTS=OFF
cmake --build build/package --target varnock varnock-quote varnock-extra
(cd build/package && cpack -G DEB)
