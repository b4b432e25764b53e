#!/usr/bin/env bash
# varnock-serve under load, with wrk on loopback at 64 connections, all in one run:
#  - /v1/quote against the floor of /healthz (an answer with no work), and
#  - /healthz against nginx serving a small static file of the same size on the same machine
#    (the floor of any HTTP server here),
# each with throughput, p50 and p99 latency, and the ratios.
# Usage: bash tools/serve-bench.sh [BUILD_DIR] [SECONDS]   (default build/test, 10)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
seconds=${2:-10}
work=$(mktemp -d)
chmod 755 "$work"
pid=
cleanup() {
    [[ -n $pid ]] && kill "$pid" 2>/dev/null
    [[ -f $work/nginx.pid ]] && nginx -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
"$build/service/varnock-serve" --listen 127.0.0.1:0 >/dev/null 2>"$work/serve.log" &
pid=$!
for _ in $(seq 50); do
    port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/serve.log" | sed 's/.*://') || true
    [[ -n ${port:-} ]] && break
    sleep 0.1
done
[[ -n ${port:-} ]] || { echo "varnock-serve did not start: $(cat "$work/serve.log")" >&2; exit 1; }

# nginx with a worker per core, as varnock-serve has a thread per core, serving what /healthz
# answers from a file.
static=$((10000 + RANDOM % 22000))
mkdir "$work/www"
printf '{"status":"ok"}' >"$work/www/healthz"
cat >"$work/nginx.conf" <<CONF
pid $work/nginx.pid;
error_log $work/error.log;
worker_processes auto;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work/body;
    proxy_temp_path $work/proxy;
    fastcgi_temp_path $work/fastcgi;
    uwsgi_temp_path $work/uwsgi;
    scgi_temp_path $work/scgi;
    keepalive_requests 1000000;
    server {
        listen 127.0.0.1:$static;
        root $work/www;
        default_type application/json;
    }
}
CONF
nginx -p "$work" -c "$work/nginx.conf"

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
read -r nginx nginx50 nginx99 nginxErrors < <(run "http://127.0.0.1:$static/healthz")
read -r floor floor50 floor99 floorErrors < <(run "http://127.0.0.1:$port/healthz")
read -r quote quote50 quote99 quoteErrors < <(run -s "$work/quote.lua" "http://127.0.0.1:$port/v1/quote")
printf 'nginx, a static file:  %10s requests/s   p50 %-8s p99 %-8s %s\n' "$nginx" "$nginx50" "$nginx99" "$nginxErrors"
printf 'floor, GET /healthz:   %10s requests/s   p50 %-8s p99 %-8s %s\n' "$floor" "$floor50" "$floor99" "$floorErrors"
printf 'POST /v1/quote:        %10s requests/s   p50 %-8s p99 %-8s %s\n' "$quote" "$quote50" "$quote99" "$quoteErrors"
awk -v q="$quote" -v f="$floor" -v n="$nginx" 'BEGIN {
    printf "ratio, quote / floor:   %.2f (goal: at least 0.80)\n", q / f
    printf "ratio, floor / nginx:   %.2f (goal: at least 0.80)\n", f / n
}'
