#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
set -euo pipefail
packages=(cmake ninja-build g++ qt6-base-dev libgtest-dev fonts-noto-cjk fonts-wqy-microhei qt6-translations-l10n qt6-charts-dev qt6-svg-dev libqt6opengl6-dev libzip-dev libtomlplusplus-dev libqt6sql6-sqlite libqt6sql6-psql postgresql libpq-dev libsqlite3-dev libssl-dev libboost-dev pkg-config tzdata "$@")
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
fi
