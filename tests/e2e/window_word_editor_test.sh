#!/usr/bin/env bash
# A Word file of the Drive in the real window, under the enforced
# content-security policy, against the fake Google server (signed in as a
# later run would be): a python-docx report with headings, a list, a table
# with merged cells and a picture opens through the back end's Word
# reader, a typed list item is saved with Ctrl+S, and the fake gets one
# upload. The Drive listing comes from the fake through the back end.
#   window_word_editor_test.sh <ZarivaZedizedu> [OUT.png]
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

/usr/bin/python3 "$here/word_fixture.py" make "$work/report.docx"
ASAN_OPTIONS=detect_leaks=0 "$(dirname "$app")/zedizedu-fake-google" >"$work/fake.out" &
fake_pid=$!
for _ in $(seq 100); do [ -s "$work/fake.out" ] && break; sleep 0.05; done
line="$(head -n1 "$work/fake.out")"
port="$(sed -E 's/.*"port":([0-9]+).*/\1/' <<<"$line")"
token="$(sed -E 's/.*"token":"([0-9a-f]+)".*/\1/' <<<"$line")"
base="http://127.0.0.1:$port"
docx=application/vnd.openxmlformats-officedocument.wordprocessingml.document
size="$(stat -c %s "$work/report.docx")"
printf '{"user":{"id":"7","email":"ada@example.com","name":"Ada"},"files":[{"id":"w1","name":"Quarterly report.docx","mimeType":"%s","size":"%s","parents":["root"],"modifiedTime":"2026-12-20T10:00:00.000Z","capabilities":{"canEdit":true},"contentBase64":"%s"}]}' \
  "$docx" "$size" "$(base64 -w0 "$work/report.docx")" >"$work/seed.json"
curl -sf -X POST -H "X-Fake-Token: $token" -H 'Content-Type: application/json' "$base/__fake/seed" \
  --data-binary @"$work/seed.json" >/dev/null

cat "$here/google_driver_prelude.js" - >"$work/driver.js" <<JS
await shot.waitFor('[data-view="google-docs"]');
for (let i = 0; i < 50 && !document.querySelector('.card-open'); i++) {
  await shot.sleep(200);
  const again = [...document.querySelectorAll('button')].find((b) => ['Connect Google Account', 'Try again'].includes(b.textContent.trim()));
  if (again) again.click();
}
if (!document.querySelector('.card-open')) shot.fail('the Drive listing does not show');
[...document.querySelectorAll('.card-open')].find((b) => b.textContent.includes('Quarterly')).click();
const text = await shot.waitFor('.rt-content', 20000);
for (let i = 0; i < 100 && !text.textContent.includes('Hire two'); i++) await shot.sleep(100);
const item = [...text.querySelectorAll('li p, li')].find((p) => p.textContent.trim() === 'Hire two people');
if (!item) shot.fail('the list item is not shown: ' + text.textContent.slice(0, 300));
const range = document.createRange(); range.selectNodeContents(item); range.collapse(false);
getSelection().removeAllRanges(); getSelection().addRange(range); text.focus();
document.execCommand('insertText', false, ' in May');
await shot.sleep(300);
document.querySelector('.rt').dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true }));
const status = await shot.waitFor('.rt-status');
for (let i = 0; i < 100 && status.textContent.trim() !== 'Saved'; i++) await shot.sleep(100);
if (status.textContent.trim() !== 'Saved') shot.fail('the save did not finish: ' + status.textContent);
getSelection().removeAllRanges();
await shot.sleep(500);
if (violations.length) throw new Error("policy violations: " + violations.join("; "));
await shot.ready();
JS
ZEDIZEDU_CSP_ENFORCE=1 "$here/window_shot.sh" "$app" "$out" --google "$base" --driver "$work/driver.js" 2>"$work/err.log" ||
  { cat "$work/err.log" >&2; exit 1; }
uploads="$(curl -sf -H "X-Fake-Token: $token" "$base/__fake/requests" | /usr/bin/python3 -c '
import json, sys
print(sum(1 for r in json.load(sys.stdin) if r["method"] == "PATCH" and r["path"] == "/upload/drive/v3/files/w1"))')"
[ "$uploads" = 1 ] || { echo "window_word_editor: $uploads uploads, want 1" >&2; exit 1; }
echo "window_word_editor: ok"
