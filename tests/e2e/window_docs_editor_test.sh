#!/usr/bin/env bash
# The rich-text editor of Google Docs in the real window, under the enforced
# content-security policy: a driver answers the Drive and Docs calls in the
# page (this session has no Google account), opens a Doc with styled text,
# a nested list and a table, types into it and saves with Ctrl+S. It fails on
# any policy violation or when the save does not carry the typed text.
set -euo pipefail
app="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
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
  GoogleAuthStatus: async () => true,
  GoogleConnect: async () => null,
  GoogleDriveListChildren: async () => [{ id: 'd1', name: 'Community garden plan', mimeType: 'application/vnd.google-apps.document' }],
  GoogleDocGetStructure: async () => structure,
  GoogleDocUpdateTabStructure: async (...args) => { saved.push(args); return null; },
});
await shot.waitFor('[data-view="google-docs"] .empty');
const retry = [...document.querySelectorAll('button')].find((b) => ['Connect Google Account', 'Try again'].includes(b.textContent.trim()));
if (!retry) throw new Error('neither the connect nor the retry button shows');
retry.click();
(await shot.waitFor('.card-open')).click();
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
ZEDIZEDU_CSP_ENFORCE=1 "$here/window_shot.sh" "$app" "$work/shot.png" --driver "$work/driver.js" 2>"$work/err.log" || { cat "$work/err.log" >&2; exit 1; }
echo "window_docs_editor: ok"
