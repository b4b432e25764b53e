#!/usr/bin/env bash
# Stages an install of a configured build (default build/test) into build/stage and checks it as
# a distribution would: the desktop entry and the AppStream metainfo validate, both manual pages
# render, the service's units are confined, the staged varnock-quote runs, and the Debian
# package holds every installed file.
# Usage: bash tools/check-install.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
stage=$PWD/build/stage
app_id=$(sed -n 's/^VARNOCK_APP_ID:STRING=//p' "$build/CMakeCache.txt")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")

cmake --build "$build" >/dev/null
rm -rf "$stage"
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
expected=(
    usr/bin/varnock
    usr/bin/varnock-quote
    usr/bin/varnock-book
    usr/bin/varnock-serve
    usr/lib/systemd/system/varnock-serve.service
    usr/lib/systemd/system/varnock-serve@.service
    usr/share/doc/varnock/examples/varnock-serve.conf
    "usr/share/applications/$app_id.desktop"
    "usr/share/metainfo/$app_id.metainfo.xml"
    usr/share/man/man1/varnock.1
    usr/share/man/man1/varnock-quote.1
    usr/share/man/man1/varnock-book.1
    usr/share/man/man1/varnock-serve.1
    usr/share/bash-completion/completions/varnock-quote
    usr/share/bash-completion/completions/varnock-book
    "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
    "usr/$libdir/varnock/libvarnock-extra.so"
    "usr/$libdir/varnock/libvarnock-pricelist.so"
)
for size in 16 24 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done

echo "== desktop entry"
desktop-file-validate "$stage/usr/share/applications/$app_id.desktop"
grep -qx "StartupWMClass=Varnock" "$stage/usr/share/applications/$app_id.desktop"
echo "== metainfo"
appstreamcli validate --no-net "$stage/usr/share/metainfo/$app_id.metainfo.xml"
grep -q "<release version=\"$version\"" "$stage/usr/share/metainfo/$app_id.metainfo.xml"
echo "== manual pages"
for page in varnock varnock-quote varnock-book varnock-serve; do
    rendered=$(MANWIDTH=80 man --warnings -l "$stage/usr/share/man/man1/$page.1" 2>&1 >/dev/null)
    if [[ -n $rendered ]]; then
        echo "$page.1: $rendered" >&2
        exit 1
    fi
    MANWIDTH=80 man -l "$stage/usr/share/man/man1/$page.1" | grep -q "^EXIT STATUS\|^DESCRIPTION"
done
echo "== service units"
# Exposure as systemd-analyze scores it, 2.0 at most (its threshold counts tenths).
for unit in varnock-serve.service varnock-serve@.service; do
    systemd-analyze security --offline=yes --threshold=20 \
        "$stage/usr/lib/systemd/system/$unit" >/dev/null
done
echo "== staged varnock-quote"
test "$("$stage/usr/bin/varnock-quote" --version)" = "varnock-quote $version"
test "$("$stage/usr/bin/varnock-book" --version)" = "varnock-book $version"
test "$("$stage/usr/bin/varnock-serve" --version)" = "varnock-serve $version"
echo "== package"
rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -B "$build/package" >/dev/null
deb=$(ls "$build"/package/varnock_"$version"_*.deb)
listing=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||')
for file in "${expected[@]}"; do
    if ! grep -qx "$file" <<<"$listing"; then
        echo "missing from $deb: $file" >&2
        exit 1
    fi
    test -e "$stage/$file"
done
dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6
dpkg-deb -f "$deb" Depends | grep -q libqt6charts6
dpkg-deb -f "$deb" Depends | grep -q libzip4
dpkg-deb -f "$deb" Recommends | grep -q qt6-translations-l10n
echo "install and package hold all ${#expected[@]} files: $deb"
