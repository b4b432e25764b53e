#!/usr/bin/env bash
# varnock-serve under load, with wrk on loopback at 64 connections: /v1/quote against the floor
# of /healthz (an answer with no work), measured one after the other in the same run, with
# throughput, p50 and p99 latency and the ratio.
# Usage: bash tools/serve-bench.sh [BUILD_DIR] [SECONDS]   (default build/test, 10)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
seconds=${2:-10}
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT
"$build/service/varnock-serve" --listen 127.0.0.1:0 >/dev/null 2>"$work/serve.log" &
pid=$!
for _ in $(seq 50); do
    port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/serve.log" | sed 's/.*://') || true
    [[ -n ${port:-} ]] && break
    sleep 0.1
done
cat >"$work/quote.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"layers":"4 层","length":"123.4","width":"56.7","quantity":"50","orderType":"直接批量"}'
LUA
run() {
    wrk -t2 -c64 -d"${seconds}s" --latency "$@" >"$work/out"
    local rate p50 p99
    rate=$(awk '/Requests\/sec/ {print $2}' "$work/out")
    p50=$(awk '$1 == "50%" {print $2}' "$work/out")
    p99=$(awk '$1 == "99%" {print $2}' "$work/out")
    errors=$(grep -E "Non-2xx|Socket errors" "$work/out" || true)
    echo "$rate $p50 $p99 ${errors:-}"
}
read -r floor floor50 floor99 floorErrors < <(run "http://127.0.0.1:$port/healthz")
read -r quote quote50 quote99 quoteErrors < <(run -s "$work/quote.lua" "http://127.0.0.1:$port/v1/quote")
printf 'floor, GET /healthz:   %10s requests/s   p50 %-8s p99 %-8s %s\n' "$floor" "$floor50" "$floor99" "$floorErrors"
printf 'POST /v1/quote:        %10s requests/s   p50 %-8s p99 %-8s %s\n' "$quote" "$quote50" "$quote99" "$quoteErrors"
awk -v q="$quote" -v f="$floor" 'BEGIN { printf "ratio, quote / floor: %.2f (goal: at least 0.80)\n", q / f }'
