#!/usr/bin/env bash
# Builds everything and runs every test twice: a normal build, and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer where any report fails the run.
# Warnings are errors here.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh clang libclang-rt-14-dev desktop-file-utils appstream man-db dpkg-dev file poppler-utils \
    chromium nginx curl openssl wrk zip unzip systemd
# The page's tests drive Chromium with playwright-core and check it with axe-core, both from the
# npm registry at the versions locked in tests/web/package-lock.json.
if ! command -v npm >/dev/null; then
    bash tools/deps.sh nodejs npm
fi
(cd tests/web && npm ci --no-audit --no-fund)

export QT_QPA_PLATFORM=offscreen
# The book's tests start throwaway PostgreSQL servers in temporary folders and stop them
# themselves; a test that dies cannot, so whatever is left is stopped at the end, pass or fail.
stop_leftover_servers() {
    pkill -f -- '-D /tmp/varnock-test-[^ ]*/data' 2>/dev/null || true
}
trap stop_leftover_servers EXIT
jobs=$(nproc)
# Boards drawn elsewhere, for the Gerber reader's tests.
VARNOCK_GERBV_EXAMPLES=$(bash tools/gerbv-examples.sh build/gerbv)
export VARNOCK_GERBV_EXAMPLES

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOCK_WERROR=ON
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"
# Root reads every folder: the test of a folder that cannot be read runs as nobody too, where
# nobody can reach the build.
bin=$PWD/build/test/tests/varnock_core_tests
if [[ $(id -u) == 0 ]] && setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "$bin"; then
    (cd /tmp && setpriv --reuid=nobody --regid=nogroup --clear-groups "$bin" \
        --gtest_filter='Archive.AnUnreadableSubfolderIsSetAsideAndTheRestRead')
fi

# The install tree and the Debian package, checked as a distribution would.
bash tools/check-install.sh build/test

# The fuzz targets, built with clang (which also shows that the project builds with it).
bash tools/fuzz.sh "${VARNOCK_FUZZ_SECONDS:-60}"

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNOCK_WERROR=ON \
    -DVARNOCK_SANITIZE=ON
cmake --build build/sanitize -j "$jobs"
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir build/sanitize --output-on-failure -j "$jobs"
