#!/usr/bin/env bash
# Google in the real window against the fake Google server, signed in as a
# later run would be: Settings → Google shows the account connected, and
# the Tasks view the fake's open tasks.
#   window_google_test.sh <ZarivaZedizedu> [OUT_DIR]
# OUT_DIR, when given, keeps the screenshots (settings-google.png,
# tasks.png).
set -euo pipefail
app="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
out="${2:-$work}"
mkdir -p "$out"
fake_pid=""
cleanup() {
  [ -n "$fake_pid" ] && kill -TERM "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ASAN_OPTIONS=detect_leaks=0 "$(dirname "$app")/zedizedu-fake-google" >"$work/fake.out" &
fake_pid=$!
for _ in $(seq 100); do [ -s "$work/fake.out" ] && break; sleep 0.05; done
line="$(head -n1 "$work/fake.out")"
port="$(sed -E 's/.*"port":([0-9]+).*/\1/' <<<"$line")"
token="$(sed -E 's/.*"token":"([0-9a-f]+)".*/\1/' <<<"$line")"
base="http://127.0.0.1:$port"
curl -sf -X POST -H "X-Fake-Token: $token" -H 'Content-Type: application/json' "$base/__fake/seed" \
  --data-binary @"$here/testdata/google_seed.json" >/dev/null

shoot() {
  local name="$1" driver="$2"
  printf '%s\n' "$driver" >"$work/$name.js"
  "$here/window_shot.sh" "$app" "$out/$name.png" --google "$base" --driver "$work/$name.js" 2>"$work/$name.err" ||
    { cat "$work/$name.err" >&2; exit 1; }
}

shoot settings-google "
await shot.click('button.account');
for (const name of ['Legal', 'Permissions & Privacy']) {
  for (let i = 0; i < 100 && ![...document.querySelectorAll('button')].some((b) => b.textContent.trim() === name); i++) await shot.sleep(100);
  [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === name).click();
}
await shot.click('[data-section=\"google\"]');
const ok = await shot.waitFor('section[aria-label=\"Google account\"] .ok', 20000);
if (ok.textContent.trim() !== 'Connected') throw new Error('the Google account is not shown connected');
await shot.sleep(300);
await shot.ready();"
shoot tasks "
await shot.click('[data-testid=\"nav-tasks\"]');
await shot.waitFor('[data-view=\"tasks\"] .task', 20000);
const titles = [...document.querySelectorAll('[data-view=\"tasks\"] .task:not(.done) .kit-grow')].map((e) => e.textContent.trim());
if (titles.join('|') !== 'Order winter tyres|Book the boiler service|Return the library books') throw new Error('open tasks: ' + titles.join('|'));
await shot.sleep(300);
await shot.ready();"
echo "window_google: ok"
