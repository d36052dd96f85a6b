#!/usr/bin/env bash
# The real window holds against page script: a bridge call nested far too
# deep is refused with a message (the window stays up), and an inline event
# handler injected into the page does not run under the enforced policy.
set -euo pipefail
app="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/vault"
printf '# Plan\n' >"$work/vault/Plan.md"
cat >"$work/driver.js" <<'JS'
await shot.waitFor('[role=tree]');
const deep = JSON.parse('['.repeat(5000) + ']'.repeat(5000));
const answer = await shot.app.ReadFile(deep).then(() => 'resolved', (e) => String((e && e.message) || e));
if (!answer.includes('nest more than 128 levels deep')) throw new Error('the deep call answered: ' + answer);
if ((await shot.app.ReadFile('Plan.md').catch((e) => String(e))) !== '# Plan\n') throw new Error('no answer after it');
window.__inlineRan = false;
const img = document.createElement('img');
img.setAttribute('onerror', 'window.__inlineRan = true');
img.src = 'data:,not-an-image';
document.body.append(img);
await shot.sleep(500);
if (window.__inlineRan) throw new Error('an injected inline handler ran');
await shot.ready();
JS
"$here/window_shot.sh" "$app" "$work/shot.png" --vault "$work/vault" --driver "$work/driver.js" \
  2>"$work/err.log" || { cat "$work/err.log" >&2; exit 1; }
echo "window_guard: ok"
