#!/usr/bin/env bash
# The rich-text editor of Google Docs in the real window, under the enforced
# content-security policy, signed in to the fake Google server: the Doc is
# listed from the fake's Drive through the back end; the Docs reads and
# writes are answered in the page while the Docs operations stand in. It
# opens a Doc with styled text, a nested list and a table, types into it
# and saves with Ctrl+S, and fails on any policy violation or when the save
# does not carry the typed text.
#   window_docs_editor_test.sh <ZarivaZedizedu>
set -euo pipefail
app="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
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
curl -sf -X POST -H "X-Fake-Token: $token" -H 'Content-Type: application/json' "$base/__fake/seed" --data-binary \
  '{"user":{"id":"7","email":"ada@example.com","name":"Ada"},"files":[{"id":"d1","name":"Community garden plan","mimeType":"application/vnd.google-apps.document","parents":["root"],"modifiedTime":"2026-12-20T10:00:00.000Z"}]}' \
  >/dev/null

cat "$here/google_driver_prelude.js" - >"$work/driver.js" <<'JS'
const saved = [];
const structure = {
  revisionId: 'r1',
  tabs: [{ id: 't.0', title: 'Plan', index: 0, blocks: [
    { paragraph: { style: 'TITLE', runs: [{ text: 'Community garden' }] } },
    { paragraph: { style: 'HEADING_1', runs: [{ text: 'Beds' }] } },
    { paragraph: { style: 'NORMAL_TEXT', runs: [{ text: 'The ' }, { text: 'south beds', bold: true }, { text: ' take ' }, { text: 'lettuce', italic: true, foregroundColor: '#1e8e3e' }, { text: '.' }] } },
    { paragraph: { style: 'NORMAL_TEXT', listType: 'bullet', listLevel: 0, runs: [{ text: 'Tomatoes by the fence' }] } },
    { paragraph: { style: 'NORMAL_TEXT', listType: 'bullet', listLevel: 1, runs: [{ text: 'Stake them in May' }] } },
    { paragraph: { style: 'NORMAL_TEXT', alignment: 'CENTER', lineSpacing: 150, runs: [{ text: 'Four litres a bed.', fontSizePt: 13, backgroundColor: '#fff2cc', fontFamily: 'Georgia' }] } },
    { table: { rows: [[{ paragraphs: [{ style: 'NORMAL_TEXT', runs: [{ text: 'Bed', bold: true }] }] }, { paragraphs: [{ style: 'NORMAL_TEXT', runs: [{ text: 'Crop' }] }] }]] } },
    { paragraph: { style: 'NORMAL_TEXT', runs: [{ text: 'x = 1', code: true }], codeLanguage: 'python' } },
  ] }],
  blocks: [],
};
window.go.internal.GoogleAPI = Object.assign({}, window.go.internal.GoogleAPI, {
  GoogleDocGetStructure: async (id) => { if (id !== 'd1') throw new Error('unexpected Doc ' + id); return structure; },
  GoogleDocUpdateTabStructure: async (...args) => { saved.push(args); return null; },
});
await shot.waitFor('[data-view="google-docs"]');
for (let i = 0; i < 50 && !document.querySelector('.card-open'); i++) {
  await shot.sleep(200);
  const again = [...document.querySelectorAll('button')].find((b) => ['Connect Google Account', 'Try again'].includes(b.textContent.trim()));
  if (again) again.click();
}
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
document.querySelector('.rt').dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true }));
for (let i = 0; i < 50 && !saved.length; i++) await shot.sleep(100);
if (!saved.length) throw new Error('no save reached GoogleDocUpdateTabStructure');
const inserted = saved[0][2].filter((r) => r.insertText).map((r) => r.insertText.text);
if (!inserted.includes('Tomatoes by the fence and peas')) throw new Error('the save lacks the typed text: ' + inserted.join('|'));
await shot.sleep(300);
if (violations.length) throw new Error('policy violations: ' + violations.join('; '));
await shot.ready();
JS
ZEDIZEDU_CSP_ENFORCE=1 "$here/window_shot.sh" "$app" "$work/shot.png" --google "$base" --driver "$work/driver.js" 2>"$work/err.log" ||
  { cat "$work/err.log" >&2; exit 1; }
listed="$(curl -sf -H "X-Fake-Token: $token" "$base/__fake/requests" | /usr/bin/python3 -c '
import json, sys
print(sum(1 for r in json.load(sys.stdin) if r["method"] == "GET" and r["path"] == "/drive/v3/files"))')"
[ "$listed" -ge 1 ] || { echo "window_docs_editor: the Drive was never listed from the fake" >&2; exit 1; }
echo "window_docs_editor: ok"
