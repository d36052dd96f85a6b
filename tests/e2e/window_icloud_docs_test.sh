#!/usr/bin/env bash
# The iCloud documents workspace and the zedizedus view over iCloud Drive in
# the real window, signed in to the fake CloudKit, which holds two folders
# and a document: the workspace with the document open in the editor, and
# the folders as cards. Light and dark, at 1280×800 and at 900×600.
#   window_icloud_docs_test.sh <ZarivaZedizedu> [OUT_DIR]
# OUT_DIR, when given, keeps the screenshots
# (icloud-docs-<theme>-<size>.png, icloud-drive-<theme>-<size>.png).
set -euo pipefail
app="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
out="${2:-$work}"
mkdir -p "$out"
cloudkit_pid=""
cleanup() {
  [ -n "$cloudkit_pid" ] && kill -TERM "$cloudkit_pid" 2>/dev/null && wait "$cloudkit_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$(dirname "$app")/zedizedu-fake-cloudkit" >"$work/cloudkit.json" &
cloudkit_pid=$!
for _ in $(seq 200); do [ -s "$work/cloudkit.json" ] && break; sleep 0.05; done
port="$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' "$work/cloudkit.json")"
token="$(sed -n 's/.*"token":"\([^"]*\)".*/\1/p' "$work/cloudkit.json")"
[ -n "$port" ] && [ -n "$token" ] || { echo "window_icloud_docs: the fake CloudKit did not start" >&2; exit 1; }
cloudkit="http://127.0.0.1:$port"

# Two top-level folders and, in the first, a document with some text.
str() { printf '{"value":%s,"type":"STRING"}' "$1"; }
parent='{"value":{"recordName":"cf-garden","action":"NONE"},"type":"REFERENCE"}'
content='"<h1>Spring beds</h1><p>Tomatoes go by the fence; beans along the north wall.</p><p>Bring gloves and the seed tray on Saturday.</p>"'
records="[
  {\"recordName\":\"cf-garden\",\"recordType\":\"CD_Folder\",\"recordChangeTag\":\"t1\",\"fields\":{\"name\":$(str '"Garden"')}},
  {\"recordName\":\"cf-recipes\",\"recordType\":\"CD_Folder\",\"recordChangeTag\":\"t1\",\"fields\":{\"name\":$(str '"Recipes"')}},
  {\"recordName\":\"ck-plan\",\"recordType\":\"CD_Document\",\"recordChangeTag\":\"t1\",
   \"modified\":{\"timestamp\":1767000000000},
   \"fields\":{\"title\":$(str '"Garden plan"'),\"content\":$(str "$content"),\"parent\":$parent}},
  {\"recordName\":\"ck-list\",\"recordType\":\"CD_Document\",\"recordChangeTag\":\"t1\",
   \"modified\":{\"timestamp\":1766900000000},
   \"fields\":{\"title\":$(str '"Shopping list"'),\"content\":$(str '"<p>Compost, twine</p>"'),\"parent\":$parent}}
]"
curl -sf -o /dev/null -X POST -H "X-Fake-Token: $token" -H 'Content-Type: application/json' \
  --data-binary "{\"records\":$records}" "$cloudkit/__fake/seed" ||
  { echo "window_icloud_docs: seeding the fake CloudKit failed" >&2; exit 1; }

# The provider is chosen in the page's storage (the page reloads once).
prelude="if (localStorage.getItem('zedizedu-docs-provider') !== 'icloud') { localStorage.setItem('zedizedu-docs-provider', 'icloud'); location.reload(); await new Promise(() => {}); }"
cat >"$work/docs.js" <<JS
$prelude
await shot.click('[data-testid="nav-notes"]');
let garden;
for (let i = 0; i < 200 && !garden; i++) {
  garden = [...document.querySelectorAll('[data-view="icloud-docs"] .tree-row')].find((b) => b.textContent.trim() === 'Garden');
  if (!garden) await shot.sleep(100);
}
if (!garden) throw new Error('no Garden folder in the tree');
garden.click();
await shot.click('[data-view="icloud-docs"] button.card-open[aria-label="Garden plan"]', 20000);
const text = await shot.waitFor('[aria-label="Document text"] h1', 20000);
if (text.textContent.trim() !== 'Spring beds') throw new Error('the editor shows: ' + text.textContent.trim());
await shot.sleep(600);
await shot.ready();
JS
cat >"$work/drive.js" <<JS
$prelude
await shot.click('[data-testid="nav-zedizedus"]');
await shot.waitFor('[data-folder="Recipes"]', 20000);
await shot.sleep(600);
await shot.ready();
JS

for theme in light dark; do
  for size in 1280x800 900x600; do
    for kind in docs drive; do
      "$here/window_shot.sh" "$app" "$out/icloud-$kind-$theme-$size.png" --cloudkit "$cloudkit" --theme "$theme" \
        --size "$size" --driver "$work/$kind.js" 2>"$work/shot.err" || { cat "$work/shot.err" >&2; exit 1; }
    done
  done
done
echo "window_icloud_docs: the iCloud documents with Garden plan open and the iCloud Drive folders, light and dark, 1280x800 and 900x600"
