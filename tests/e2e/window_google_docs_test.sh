#!/usr/bin/env bash
# Google Docs in the real window against the fake Google server, signed in
# as a later run would be: Shared with me lists the Docs shared with the
# user, and one of them opens in the rich-text editor with its heading, its
# table and its footnote paragraph shown as a locked block.
#   window_google_docs_test.sh <ZarivaZedizedu> [OUT_DIR]
# OUT_DIR, when given, keeps the screenshots (docs-shared.png, docs-editor.png).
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
node --input-type=module -e "
  const { sharedDocsSeed } = await import('$here/docs_seed.mjs')
  process.stdout.write(JSON.stringify(sharedDocsSeed('window-docs-token')))
" >"$work/seed.json"
curl -sf -X POST -H "X-Fake-Token: $token" -H 'Content-Type: application/json' "$base/__fake/seed" \
  --data-binary @"$work/seed.json" >/dev/null

shoot() {
  local name="$1" driver="$2"
  { cat "$here/google_driver_prelude.js"; printf '%s\n' "$driver"; } >"$work/$name.js"
  ZEDIZEDU_CSP_ENFORCE=1 "$here/window_shot.sh" "$app" "$out/$name.png" --google "$base" --driver "$work/$name.js" \
    2>"$work/$name.err" || { cat "$work/$name.err" >&2; exit 1; }
}

shared="
await shot.click('[data-testid=\"shared-with-me\"]', 20000);
await shot.waitFor('[data-view=\"shared\"] .card-open', 20000);
const names = [...document.querySelectorAll('[data-view=\"shared\"] .card-open')].map((e) => e.textContent.trim());
if (!names[0] || !names[0].startsWith('Community garden plan')) throw new Error('shared Docs: ' + names.join(' | '));
"
shoot docs-shared "$shared
await shot.sleep(300);
if (violations.length) throw new Error('policy violations: ' + violations.join('; '));
await shot.ready();"
shoot docs-editor "$shared
document.querySelector('[data-view=\"shared\"] .card-open').click();
await shot.waitFor('.rt-content [data-locked-block][data-kind=\"footnote\"]', 20000);
await shot.waitFor('.rt-content table', 20000);
await shot.sleep(500);
if (violations.length) throw new Error('policy violations: ' + violations.join('; '));
await shot.ready();"
echo "window_google_docs: ok"
