#!/usr/bin/env bash
# Screenshots of Automations & Sync after the guided setup's recommended
# bundle, on a HOME with a Dropbox client folder: the guided setup's items
# and sets, its report,
# the gallery, the pairs, the backups, the Recipes tab with the preset
# recipes and the AI tools tab, light and dark, at 1280×800 and 900×600.
#   take.sh <ZarivaZedizedu> <out-dir>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../../.."
app="$1" out="$2"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/Dropbox/Zarovarazuvu"
printf '# Plan\n\nFrom Dropbox.\n' >"$work/home/Dropbox/Zarovarazuvu/Plan.md"
for theme in light dark; do
  for size in 1280x800 900x600; do
    for part in setup report gallery pairs backups recipes aitools; do
      sed "s/__PART__/$part/" "$here/bundle.js" >"$work/driver.js"
      "$root/tests/e2e/window_shot.sh" "$app" "$out/setup-$part-$theme-$size.png" --driver "$work/driver.js" \
        --theme "$theme" --size "$size" --home "$work/home" --synchub
    done
  done
done
