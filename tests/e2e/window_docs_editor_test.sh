#!/usr/bin/env bash
# The rich-text editor of Google Docs in the real window, under the enforced
# content-security policy, signed in to the fake Google server: the Doc is
# listed from the fake's Drive and read from its Docs through the back end.
# It opens a Doc with styled text, a nested list, a table and code, types
# into it and saves with Ctrl+S, and fails on any policy violation or when
# the fake's Doc does not get the typed text in a batch update.
#   window_docs_editor_test.sh <ZarivaZedizedu> [OUT.png]
# OUT.png, when given, keeps the screenshot of the edited Doc.
set -euo pipefail
app="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
out="${2:-$work/shot.png}"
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
  const { gardenDocSeed } = await import('$here/docs_seed.mjs')
  process.stdout.write(JSON.stringify(gardenDocSeed()))
" >"$work/seed.json"
curl -sf -X POST -H "X-Fake-Token: $token" -H 'Content-Type: application/json' "$base/__fake/seed" \
  --data-binary @"$work/seed.json" >/dev/null

cat "$here/google_driver_prelude.js" - >"$work/driver.js" <<'JS'
await shot.waitFor('[data-view="google-docs"] .card-open', 20000);
const card = [...document.querySelectorAll('.card-open')].find((b) => b.textContent.includes('Community garden plan'));
if (!card) shot.fail('the Drive listing does not show the Doc');
card.click();
const text = await shot.waitFor('.rt-content');
for (let i = 0; i < 50 && !text.textContent.includes('x = 1'); i++) await shot.sleep(100);
const item = [...text.querySelectorAll('li p')].find((p) => p.textContent === 'Tomatoes by the fence');
if (!item) throw new Error('the list item is not shown');
const range = document.createRange();
range.selectNodeContents(item);
range.collapse(false);
getSelection().removeAllRanges();
getSelection().addRange(range);
text.focus();
document.execCommand('insertText', false, ' and peas');
await shot.sleep(300);
const status = document.querySelector('.rt-status');
for (let i = 0; i < 50 && status.dataset.status === 'saved'; i++) await shot.sleep(50);
document.querySelector('.rt').dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true }));
for (let i = 0; i < 100 && status.dataset.status !== 'saved'; i++) await shot.sleep(100);
if (status.dataset.status !== 'saved') throw new Error('the save did not finish: ' + status.textContent);
await shot.sleep(300);
if (violations.length) throw new Error('policy violations: ' + violations.join('; '));
await shot.ready();
JS
ZEDIZEDU_CSP_ENFORCE=1 "$here/window_shot.sh" "$app" "$out" --google "$base" --driver "$work/driver.js" 2>"$work/err.log" ||
  { cat "$work/err.log" >&2; exit 1; }
curl -sf -H "X-Fake-Token: $token" "$base/__fake/requests" >"$work/requests.json"
curl -sf -H "X-Fake-Token: $token" "$base/__fake/state" >"$work/state.json"
node --input-type=module -e "
  const fs = await import('node:fs')
  const { bodyText } = await import('$here/docs_body.mjs')
  const [requests, state] = ['requests', 'state'].map((n) => JSON.parse(fs.readFileSync('$work/' + n + '.json', 'utf8')))
  const fail = (text) => { console.error('window_docs_editor: ' + text); process.exit(1) }
  if (!requests.some((r) => r.method === 'GET' && r.path === '/drive/v3/files')) fail('the Drive was never listed from the fake')
  const batches = requests.filter((r) => r.method === 'POST' && r.path === '/v1/documents/d1:batchUpdate')
  if (!batches.length) fail('no batch update of the Doc reached the fake')
  const typed = batches.flatMap((b) => b.body.requests).filter((r) => r.insertText).map((r) => r.insertText.text)
  if (!typed.some((t) => t.includes('and peas'))) fail('the batch lacks the typed text: ' + typed.join('|'))
  const tab = state.documents.find((d) => d.documentId === 'd1').tabs[0].documentTab
  const text = bodyText(tab.body.content)
  for (const part of ['Tomatoes by the fence and peas\\n', '[Bed|Crop]', 'x = 1\\n']) {
    if (!text.includes(part)) fail('the Doc reads: ' + JSON.stringify(text))
  }
"
echo "window_docs_editor: ok"
