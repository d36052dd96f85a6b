#!/usr/bin/env bash
# A Word file of the Drive in the real window, under the enforced
# content-security policy: a driver answers the Drive calls in the page (this
# session has no Google account), opens the Word file, types into a list item
# and saves with Ctrl+S. It fails on any policy violation or when the save
# does not keep the untouched blocks and write the typed paragraph anew.
set -euo pipefail
app="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat "$here/google_driver_prelude.js" - >"$work/driver.js" <<'JS'
const docx = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';
const word = { file: { id: 'w1', name: 'Quarterly report.docx', mimeType: docx, modifiedTime: '2026-12-20T10:00:00Z', canEdit: true }, doc: { blocks: [
  { id: 'b0', paragraph: { styleId: 'Heading1', runs: [{ text: 'Quarterly report' }] } },
  { id: 'b1', paragraph: { runs: [{ text: 'Sales grew ' }, { text: 'twelve per cent', bold: true }, { text: ' this quarter.' }] } },
  { id: 'b2', locked: 'complexTable', text: 'Region | Sales' },
  { id: 'b3', paragraph: { listKind: 'bullet', runs: [{ text: 'Hire two people' }] } },
] }, images: {} };
const saved = [];
window.go.internal.GoogleAPI = Object.assign({}, window.go.internal.GoogleAPI, {
  GoogleAuthStatus: async () => true,
  GoogleDriveListChildren: async () => [word.file, { id: 'd1', name: 'Community garden plan', mimeType: 'application/vnd.google-apps.document', modifiedTime: '2026-12-22T10:00:00Z' }],
  GoogleDriveOpenWord: async () => word,
  GoogleDriveSaveWord: async (...a) => { saved.push(a); return { ...word.file, modifiedTime: '2026-12-20T10:01:00Z' }; },
});
await shot.waitFor('[data-view="google-docs"] .empty');
// The account check ran before the driver: ask again until the listing shows.
for (let i = 0; i < 50 && !document.querySelector('.card-open'); i++) {
  await shot.sleep(200);
  const again = [...document.querySelectorAll('button')].find((b) => ['Connect Google Account', 'Try again'].includes(b.textContent.trim()));
  if (again) again.click();
}
if (!document.querySelector('.card-open')) shot.fail('the Drive listing does not show');
[...document.querySelectorAll('.card-open')].find((b) => b.textContent.includes('Quarterly')).click();
const text = await shot.waitFor('.rt-content');
for (let i = 0; i < 50 && !text.textContent.includes('Hire two'); i++) await shot.sleep(100);
const item = [...text.querySelectorAll('li p')].find((p) => p.textContent === 'Hire two people');
if (!item) shot.fail('the list item is not shown');
const range = document.createRange(); range.selectNodeContents(item); range.collapse(false);
getSelection().removeAllRanges(); getSelection().addRange(range); text.focus();
document.execCommand('insertText', false, ' in May');
await shot.sleep(300);
document.querySelector('.rt').dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true }));
for (let i = 0; i < 50 && !saved.length; i++) await shot.sleep(100);
if (!saved.length) shot.fail('no save');
const edits = saved[0][2].map((e) => e.keepId ?? 'new').join(',');
if (edits !== 'b0,b1,b2,new') shot.fail('edits ' + edits);
await shot.sleep(300);
if (violations.length) throw new Error("policy violations: " + violations.join("; "));
await shot.ready();
JS
ZEDIZEDU_CSP_ENFORCE=1 "$here/window_shot.sh" "$app" "$work/shot.png" --driver "$work/driver.js" 2>"$work/err.log" || { cat "$work/err.log" >&2; exit 1; }
echo "window_word_editor: ok"
