#!/usr/bin/env bash
# Screenshots of the dashboards list, the open new-dashboard panel, the
# switcher above an open dashboard and the Health entry of Automations &
# Sync, light and dark, at 1280×800 and 900×600, over a vault of four
# dashboards made from the built-in templates.
#   take.sh <ZarivaZedizedu> <out-dir>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../../.."
app="$1" out="$2"
mkdir -p "$out"
vault="$(mktemp -d)" drivers="$(mktemp -d)"
trap 'rm -rf "$vault" "$drivers"' EXIT
mkdir -p "$vault/Dashboards" "$vault/Notes"
for t in daily-digest projects reading habits-and-health; do
  title="$(sed -n 's/^title: //p' "$root/templates/$t.md" | head -1)"
  cp "$root/templates/$t.md" "$vault/Dashboards/$title.md"
done
printf -- '- [ ] water the plants\n- [x] write the report\n' >"$vault/Notes/Plan.md"
for d in list panel page health; do cat "$here/prelude.js" "$here/$d.js" >"$drivers/$d.js"; done
for theme in light dark; do
  for size in 1280x800 900x600; do
    for d in list panel page health; do
      "$root/tests/e2e/window_shot.sh" "$app" "$out/$d-$theme-$size.png" --vault "$vault" --driver "$drivers/$d.js" --theme "$theme" --size "$size"
    done
  done
done
