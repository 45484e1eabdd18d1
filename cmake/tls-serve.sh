#!/bin/sh
# Runs a Windows test program under Wine beside two TLS servers on loopback (openssl s_server
# -HTTP: hello.txt holds a whole answer, its length given, as WinHTTP under Wine waits for the
# end of a body without one), each with a self-signed certificate made for this run: the
# program trusts the first one itself and must refuse the second. The address is "localhost":
# Wine 8 matches only DNS names of a certificate, never its IP addresses. It finds them through
#   ORVANE_TEST_TLS_TRUSTED_URL, ORVANE_TEST_TLS_TRUSTED_CERT (DER), ORVANE_TEST_TLS_UNTRUSTED_URL
# Usage: tls-serve.sh PROGRAM [ARGS...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/orvane-tls-XXXXXX")
pids=""
trap 'for p in $pids; do kill "$p" 2>/dev/null || true; done; rm -rf "$dir"' EXIT
printf 'HTTP/1.0 200 ok\r\nContent-Type: text/plain\r\nContent-Length: 15\r\n\r\nhello over tls\n' >"$dir/hello.txt"
for name in trusted untrusted; do
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=orvane-test-$name" -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
    -keyout "$dir/$name.key" -out "$dir/$name.pem" 2>/dev/null
  openssl x509 -in "$dir/$name.pem" -outform der -out "$dir/$name.der"
  (cd "$dir" && exec openssl s_server -accept 127.0.0.1:0 -HTTP \
    -cert "$name.pem" -key "$name.key" >"$name.out" 2>&1 </dev/null) &
  pids="$pids $!"
done
port() {
  i=0
  while [ $i -lt 100 ]; do
    p=$(sed -n 's/^ACCEPT .*:\([0-9][0-9]*\)$/\1/p' "$dir/$1.out")
    if [ -n "$p" ]; then echo "$p"; return 0; fi
    sleep 0.1
    i=$((i + 1))
  done
  echo "tls-serve.sh: openssl s_server did not start:" >&2
  cat "$dir/$1.out" >&2
  return 1
}
ORVANE_TEST_TLS_TRUSTED_URL="https://localhost:$(port trusted)/hello.txt"
ORVANE_TEST_TLS_UNTRUSTED_URL="https://localhost:$(port untrusted)/hello.txt"
ORVANE_TEST_TLS_TRUSTED_CERT="Z:$dir/trusted.der"
export ORVANE_TEST_TLS_TRUSTED_URL ORVANE_TEST_TLS_UNTRUSTED_URL ORVANE_TEST_TLS_TRUSTED_CERT
set +e
/bin/sh "$here/wine-run.sh" "$@"
