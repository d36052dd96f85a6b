#!/usr/bin/env bash
# The fake Google server as node and browser tests start it: it prints its
# port and control token on one line, answers control routes with the token
# only, and ends on SIGTERM.
set -euo pipefail
bin="$1"
out="$(mktemp)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -f "$out"
}
trap cleanup EXIT
"$bin" >"$out" &
pid=$!
for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.05; done
line="$(head -n1 "$out")"
port="$(sed -E 's/.*"port":([0-9]+).*/\1/' <<<"$line")"
token="$(sed -E 's/.*"token":"([0-9a-f]+)".*/\1/' <<<"$line")"
[[ "$port" =~ ^[0-9]+$ && -n "$token" ]] || { echo "bad first line: $line"; exit 1; }
code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
[ "$(code "http://127.0.0.1:$port/__fake/state")" = 403 ] || { echo "control route without token"; exit 1; }
[ "$(code -H "X-Fake-Token: $token" "http://127.0.0.1:$port/__fake/state")" = 200 ] || { echo "control route with token"; exit 1; }
[ "$(code "http://127.0.0.1:$port/drive/v3/files")" = 401 ] || { echo "API route without bearer"; exit 1; }
# A taken port is an error, not a second listener.
if "$bin" --port "$port" >/dev/null 2>&1; then echo "second server on a taken port"; exit 1; fi
kill -TERM "$pid"
wait "$pid"
pid=""
echo "1 passed, 0 failed"
