#!/usr/bin/env bash
# window_shot.sh drives the real window: a driver opens a note from the tree
# in the dark theme, and the shot is the window with the note's text on a
# dark background.
set -euo pipefail
app="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/vault/Projects"
printf '# Plan\n\nSome **text** here.\n' >"$work/vault/Plan.md"
printf '# Ideas\n' >"$work/vault/Projects/Ideas.md"
cat >"$work/driver.js" <<'JS'
await shot.waitFor('[role=tree]');
const item = [...document.querySelectorAll('[role=treeitem]')].find((e) => e.textContent.includes('Plan'));
if (!item) throw new Error('the tree does not list Plan');
item.click();
const content = await shot.waitFor('.cm-content');
for (let i = 0; i < 50 && !content.textContent.includes('Some text here.'); i++) await shot.sleep(100);
if (document.documentElement.dataset.theme !== 'dark') throw new Error('not the dark theme');
await shot.ready();
JS
"$here/window_shot.sh" "$app" "$work/shot.png" --vault "$work/vault" --driver "$work/driver.js" --theme dark \
  2>"$work/err.log" || { cat "$work/err.log" >&2; exit 1; }
size="$(identify -format '%wx%h' "$work/shot.png")"
[ "$size" = "1280x800" ] || { echo "window_shot: shot is $size" >&2; exit 1; }
# A dark theme: the average brightness of the window is low.
mean="$(convert "$work/shot.png" -colorspace Gray -format '%[fx:int(mean*100)]' info:)"
[ "$mean" -lt 40 ] || { echo "window_shot: mean brightness $mean% is not a dark window" >&2; exit 1; }
# --size: the window is shot at the smallest size the app allows.
printf 'await shot.waitFor("[role=tree]"); await shot.sleep(300); await shot.ready();' >"$work/small.js"
"$here/window_shot.sh" "$app" "$work/small.png" --vault "$work/vault" --driver "$work/small.js" --size 900x600 \
  2>"$work/err.log" || { cat "$work/err.log" >&2; exit 1; }
size="$(identify -format '%wx%h' "$work/small.png")"
[ "$size" = "900x600" ] || { echo "window_shot: the --size shot is $size" >&2; exit 1; }
echo "window_shot: ok"
