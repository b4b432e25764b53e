#!/usr/bin/env bash
# Two varnock-serve behind nginx (Debian's, on loopback) with the shipped site: quotes and real
# archives go through TLS, plain HTTP is sent to HTTPS under the site's own name, the counters
# stay inside, only forward-secret ciphers are taken, a client past its rate is held back, and
# when one service stops the other answers.
# Usage: nginx_test.sh VARNOCK_SERVE SITE_CONF
set -euo pipefail
serve=$1
site=$2
work=$(mktemp -d /tmp/varnock-nginx-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
    [[ -f $work/nginx.pid ]] && nginx -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

start_service() {
    "$serve" --listen 127.0.0.1:0 --threads 1 --trust-proxy >/dev/null 2>"$work/serve$1.log" &
    pids+=($!)
}
port_of() {
    for _ in $(seq 50); do
        port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/serve$1.log" | sed 's/.*://') || true
        [[ -n ${port:-} ]] && { echo "$port"; return; }
        sleep 0.1
    done
    fail "varnock-serve did not start: $(cat "$work/serve$1.log")"
}
start_service 1
start_service 2
first=$(port_of 1)
second=$(port_of 2)
# Ports for nginx come from below the kernel's ephemeral range, where no other test's client
# socket can be sitting; if one is taken all the same, nginx is tried again on two others.
low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range)
((low > 11000)) || low=32768
free_port() { echo $((10000 + RANDOM % (low - 10000))); }

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
    -days 1 -subj /CN=localhost 2>/dev/null
# Every service the site names is one the package runs: an instance of the template per port.
template=$(dirname "$site")/../varnock-serve@.service
grep -q '^ExecStart=/usr/bin/varnock-serve --listen 127.0.0.1:%i ' "$template" ||
    fail "no varnock-serve@.service listening on its instance's port"
named=$(awk '/^upstream/,/^}/' "$site" | sed -n 's/^ *server \([^ ;]*\).*/\1/p')
[[ -n $named ]] || fail "the site names no service"
for service in $named; do
    [[ $service =~ ^127\.0\.0\.1:[0-9]+$ ]] ||
        fail "the site names $service, which no instance of varnock-serve@.service runs"
done
cat >"$work/nginx.conf" <<CONF
pid $work/nginx.pid;
error_log $work/error.log;
events {}
http {
    access_log off;
    client_body_temp_path $work/body;
    proxy_temp_path $work/proxy;
    fastcgi_temp_path $work/fastcgi;
    uwsgi_temp_path $work/uwsgi;
    scgi_temp_path $work/scgi;
    include $work/site.conf;
}
CONF
started=
for attempt in 1 2 3 4 5; do
    tls=$(free_port)
    plain=$(free_port)
    ((tls != plain)) || continue
    # The shipped site as it is, but for the ports and the certificate.
    sed -e "s|127.0.0.1:8080|127.0.0.1:$first|; s|127.0.0.1:8081|127.0.0.1:$second|" \
        -e "s|listen 443 ssl http2;|listen 127.0.0.1:$tls ssl http2;|; /listen \[::\]/d" \
        -e "s|listen 80;|listen 127.0.0.1:$plain;|" \
        -e "s|/etc/ssl/certs/quote.example.com.pem|$work/cert.pem|" \
        -e "s|/etc/ssl/private/quote.example.com.key|$work/key.pem|" "$site" >"$work/site.conf"
    grep -q "proxy_pass http://varnock_serve" "$work/site.conf" || fail "the site was not read"
    nginx -t -p "$work" -c "$work/nginx.conf" 2>"$work/check.log" || fail "$(cat "$work/check.log")"
    if nginx -p "$work" -c "$work/nginx.conf" 2>"$work/start.log"; then
        started=yes
        break
    fi
    grep -q 'Address already in use' "$work/start.log" || fail "nginx: $(cat "$work/start.log")"
    echo "ports $tls and $plain were taken (attempt $attempt); trying two others" >&2
done
[[ -n $started ]] || fail "nginx could not bind: $(cat "$work/start.log")"

board='{"length":"100","width":"80","quantity":"10","id":1}'
direct=$(curl -s -X POST -H 'Content-Type: application/json' -d "$board" "http://127.0.0.1:$first/v1/quote")
quote() {
    curl -sk -o "$work/answer" -w '%{http_code}' -X POST -H 'Content-Type: application/json' \
        -d "$board" "https://localhost:$tls/v1/quote"
}
for i in $(seq 20); do
    [[ $(quote) == 200 ]] || fail "request $i through nginx: $(cat "$work/answer")"
    [[ $(cat "$work/answer") == "$direct" ]] || fail "the answer through nginx differs"
done
# To the site's own name, whatever Host was asked for.
location=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' -H 'Host: evil.example' \
    "http://127.0.0.1:$plain/v1/price-list")
[[ $location == "301 https://quote.example.com/v1/price-list" ]] || fail "redirect: $location"
# The counters are not for the public, and nginx does not say its version.
[[ $(curl -sk -o /dev/null -w '%{http_code}' "https://localhost:$tls/metrics") == 404 ]] ||
    fail "/metrics is served through the site"
server=$(curl -sk -D - -o /dev/null "https://localhost:$tls/healthz" | tr -d '\r' | sed -n 's/^[Ss]erver: //p')
[[ $server == nginx ]] || fail "the site says it is '$server'"
# TLS 1.2 without forward secrecy is refused; with it, taken.
for cipher in AES128-GCM-SHA256 AES256-SHA256 DHE-RSA-AES128-GCM-SHA256; do
    if openssl s_client -connect "127.0.0.1:$tls" -tls1_2 -cipher "$cipher" </dev/null \
        >/dev/null 2>&1; then
        fail "TLS 1.2 with $cipher was taken"
    fi
done
openssl s_client -connect "127.0.0.1:$tls" -tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256 \
    </dev/null >/dev/null 2>&1 || fail "TLS 1.2 with ECDHE was refused"
# A board's archive of a mebibyte, sent with its length, is read through the site.
mkdir "$work/zip"
unzip -q "$(dirname "$0")/fixtures/myboard.zip" -d "$work/zip/board"
head -c $((1024 * 1024)) /dev/urandom | base64 >"$work/zip/board/notes.txt"
(cd "$work/zip/board" && zip -q -0 -r ../board.zip .)
size=$(stat -c %s "$work/zip/board.zip")
((size > 1024 * 1024)) || fail "the archive is only $size bytes"
code=$(curl -sk -o "$work/answer" -w '%{http_code}' -X POST -H 'Content-Type: application/zip' \
    --data-binary @"$work/zip/board.zip" "https://localhost:$tls/v1/gerber")
[[ $code == 200 ]] || fail "a $size-byte archive through nginx got $code: $(cat "$work/answer")"
grep -q '"fields"' "$work/answer" || fail "the archive's answer has no fields: $(cat "$work/answer")"
direct=$(curl -s -X POST -H 'Content-Type: application/zip' --data-binary @"$work/zip/board.zip" \
    "http://127.0.0.1:$first/v1/gerber")
[[ $(cat "$work/answer") == "$direct" ]] || fail "the archive's answer through nginx differs"
# The limits hold in front as well.
code=$(head -c $((26 * 1024 * 1024)) /dev/zero | curl -sk -o /dev/null -w '%{http_code}' -X POST \
    -H 'Content-Type: application/zip' --data-binary @- "https://localhost:$tls/v1/gerber")
[[ $code == 413 ]] || fail "a 26 MiB archive got $code"

# One service stops; every request still gets its quote.
kill -TERM "${pids[0]}"
wait "${pids[0]}" || fail "the stopped service did not exit 0"
for i in $(seq 20); do
    [[ $(quote) == 200 ]] || fail "request $i with one service stopped: $(cat "$work/answer")"
done
# One client asking as fast as it can is held back with 429 once past its burst.
urls=()
for _ in $(seq 120); do urls+=("https://localhost:$tls/v1/quote"); done
codes=$(curl -sk -X POST -H 'Content-Type: application/json' -d "$board" -o /dev/null \
    -w '%{http_code}\n' "${urls[@]}" | sort | uniq -c)
grep -q ' 429$' <<<"$codes" || fail "120 quotes at once were all let through: $codes"
grep -q ' 200$' <<<"$codes" || fail "120 quotes at once were all held back: $codes"
echo "ok: 40 quotes through nginx, 20 of them with one service stopped; a 1 MiB archive; the rate held"

