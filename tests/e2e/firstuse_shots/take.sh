#!/usr/bin/env bash
# Screenshots of what a new user meets: the Tasks view with a task synced
# from the Todoist fake, the Add-widget form, the health table's headers, a
# note open beside the sidebar with a tool call waiting in the chat, and the
# search panel over the welcome tour, and a chat whose model server is not
# answering; light and dark, 1280×800 and 900×600.
#   take.sh <ZarivaZedizedu> <out-dir>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../../.."
app="$1" out="$2"
mkdir -p "$out"
vault="$(mktemp -d)" drivers="$(mktemp -d)"
trap 'rm -rf "$vault" "$drivers"' EXIT
mkdir -p "$vault/Dashboards"
cp "$root/templates/habits-and-health.md" "$vault/Dashboards/Habits and health.md"
printf -- '# Garden plan\n\n- [ ] water the plants\n- [x] write the report\n' >"$vault/Garden plan.md"
# Two days of health figures in Daily notes, for the health table's rows.
mkdir -p "$vault/Daily"
for ago in 0 1; do
  day="$(date -d "-$ago day" +%F)"
  printf -- '---\nsteps: %d\nactive_kcal: %d\nsleep_hours: 7.%d\n---\n# %s\n' $((8000 + ago * 1500)) $((420 - ago * 60)) $((ago * 4)) "$day" >"$vault/Daily/$day.md"
done
shots=(tasks widget health note search chat)
# The dashboards shots' helpers (a button by its text) serve these drivers too.
for d in "${shots[@]}"; do cat "$here/../dashboards_shots/prelude.js" "$here/$d.js" >"$drivers/$d.js"; done
for theme in light dark; do
  for size in 1280x800 900x600; do
    for d in "${shots[@]}"; do
      extra=()
      [ "$d" = tasks ] && extra=(--todoist "Call the bank")
      "$root/tests/e2e/window_shot.sh" "$app" "$out/$d-$theme-$size.png" --vault "$vault" --driver "$drivers/$d.js" \
        --theme "$theme" --size "$size" "${extra[@]}"
    done
  done
done
