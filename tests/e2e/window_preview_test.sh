#!/usr/bin/env bash
# The note preview in the real window: a note with a diagram, formulas and a
# code block is opened and shown as a preview; the diagram, the formulas and
# the highlighting render on demand, and the code's tokens carry the colours
# of the light theme (the web view's own regular-expression engine is the one
# that tokenises here).
#   window_preview_test.sh <ZarivaZedizedu> [out.png] [--theme light|dark]
set -euo pipefail
app="$1"
out="${2:-}"
theme=light
[ "${3:-}" = "--theme" ] && theme="${4:-light}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/vault"
printf '# Plan\n' >"$work/vault/Plan.md"
cat >"$work/vault/Release flow.md" <<'MD'
# Release flow

A draft goes through review before it is published.

```mermaid
flowchart LR
  A[Draft] --> B{Review}
  B -->|ok| C[Publish]
  B -->|changes| A
```

The area of a circle is $A = \pi r^2$, and in general

$$\int_0^1 x^2\,dx = \frac{1}{3}$$

```typescript
export function area(r: number): number {
  return Math.PI * r ** 2 // square metres
}
```
MD
cat >"$work/driver.js" <<'JS'
await shot.waitFor('[role=tree]', 45000);
const item = [...document.querySelectorAll('[role=treeitem]')].find((e) => e.textContent.includes('Release flow'));
if (!item) throw new Error('the tree does not list Release flow');
item.click();
await shot.waitFor('.cm-content', 45000);
await shot.click('[aria-label="Preview (Ctrl+P)"]');
await shot.waitFor('.mermaid-block.rendered svg', 45000);
if (document.querySelectorAll('.katex').length !== 2) await shot.waitFor('.katex-display', 45000);
await shot.waitFor('pre.shiki.highlighted', 45000);
if (document.documentElement.dataset.theme === 'light') {
  // The preview may render again (the note settling after it opened): read
  // the block that is on the page now, and give a fresh one time to finish.
  const colour = (text) => {
    const pre = document.querySelector('pre.shiki.highlighted');
    const span = pre && [...pre.querySelectorAll('span span')].find((s) => s.textContent.trim() === text);
    return span ? getComputedStyle(span).color : 'no token ' + JSON.stringify(text);
  };
  const want = { '// square metres': 'rgb(106, 115, 125)', r: 'rgb(227, 98, 9)', number: 'rgb(0, 92, 197)', return: 'rgb(215, 58, 73)' };
  const wrong = () => Object.entries(want).find(([text, rgb]) => colour(text) !== rgb);
  for (let i = 0; i < 300 && wrong(); i++) await shot.sleep(100);
  const bad = wrong();
  if (bad) throw new Error(`token ${bad[0]}: ${colour(bad[0])}, want ${bad[1]}`);
}
await shot.sleep(300);
await shot.ready();
JS
"$here/window_shot.sh" "$app" "$work/shot.png" --vault "$work/vault" --driver "$work/driver.js" --theme "$theme" --timeout 90 \
  2>"$work/err.log" || { grep -v -e dbus -e SpiRegistry "$work/err.log" >&2; exit 1; }
[ -n "$out" ] && cp "$work/shot.png" "$out"
echo "window_preview: ok"
