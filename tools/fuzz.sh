#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs each for SECONDS (default 60), starting from a copy of its checked-in inputs. A finding
# stops the run with the fuzzer's report and the input saved under build/fuzz/.
# Usage: bash tools/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash tools/deps.sh clang libclang-rt-14-dev

cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVARNOCK_FUZZ=ON -DVARNOCK_SANITIZE=ON -DVARNOCK_WERROR=ON -DVARNOCK_BUILD_TESTS=OFF
cmake --build build/fuzz -j "$(nproc)"

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for target in numbers batch_line batch_stream price_list fabrication archive book_lines service_request door_request; do
    work=build/fuzz/corpus/$target
    mkdir -p "$work"
    cp -n fuzz/corpus/$target/* "$work"/
    echo "== fuzz_$target for $seconds s"
    log=build/fuzz/$target.log
    # The readers of board files start from their tokens.
    dict=()
    if [[ $target == archive || $target == fabrication ]]; then
        dict=(-dict=fuzz/gerber.dict)
    fi
    if ! build/fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -print_final_stats=1 "${dict[@]}" \
        -artifact_prefix=build/fuzz/"$target"- "$work" >"$log" 2>&1; then
        tail -n 80 "$log"
        echo "fuzz_$target found a fault; the input is saved under build/fuzz/" >&2
        exit 1
    fi
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log"
done
