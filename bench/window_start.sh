#!/usr/bin/env bash
# Times the release window as a user meets it, under Xvfb on a fresh HOME
# each run: exec → window mapped, → first frame painted, → file tree drawn
# (empty vault and an 11,000-note vault), exec → first search result on
# screen in the 11,000-note vault, already indexed (and Ctrl+K → panel, key →
# result for the first and a second search), and the RSS/PSS of every
# process at 10 s idle. Then the same start in a 100,000-note vault: → tree,
# → first search result, and the main process's private memory after it.
#
#   bench/window_start.sh <release build dir> [RUNS]
#
# Each figure is the median of RUNS runs (default 5); the memory is from the
# last idle run. Needs the release build's ZarivaZedizedu, zz-window-probe
# and zz-gen-vault.
set -euo pipefail

if [ "${1:-}" = "--inner" ]; then
  # Inside the private D-Bus session and X server: one probe run on a fresh HOME.
  shift
  probe="$1" app="$2" vault="$3" work="$4"
  shift 4
  home="$work/home.$$"
  rm -rf "$home"
  mkdir -p "$home/Documents" "$home/run"
  chmod 700 "$home/run"
  # The vault itself is kept between runs (linked, not copied), so its search
  # index, built by the warm-up run, is the one a returning user has.
  if [ -n "$vault" ]; then ln -s "$vault" "$home/Documents/zariva-notes"; else mkdir "$home/Documents/zariva-notes"; fi
  export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
  export XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$home/run" NO_AT_BRIDGE=1
  "$probe" "$@" -- "$app" 2>"$home/stderr.log" || { cat "$home/stderr.log" >&2; exit 1; }
  rm -rf "$home"
  exit 0
fi

[ $# -ge 1 ] || { echo "usage: window_start.sh <release build dir> [RUNS]" >&2; exit 2; }
build="$(realpath "$1")"
runs="${2:-5}"
app="$build/bin/ZarivaZedizedu" probe="$build/bin/zz-window-probe" gen="$build/bin/zz-gen-vault"
for f in "$app" "$probe" "$gen"; do [ -x "$f" ] || { echo "window_start: missing $f" >&2; exit 1; }; done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$gen" "$work/vault11k" 11000 >/dev/null
# A word of the generated notes, searched for as a user would.
wordOf() { sed -n '1s/^# \([a-z]*\).*/\1/p' "$(find "$work/vault11k" -name '*.md' | sort | sed -n "$1p")"; }
word="$(wordOf 100)" then="$(wordOf 2000)"

once() {
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" --inner "$probe" "$app" "$@"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
field() { sed -n "s/.*\"$1\":\([0-9.]*\).*/\1/p"; }

report() {
  local label="$1" file="$2"
  shift 2
  for key in "$@"; do
    printf '  %-34s %8s ms\n' "$label $key" "$(field "$key" <"$file" | median)"
  done
}

echo "== window start (median of $runs runs, Xvfb 1280x800, fresh HOME)"
for i in $(seq "$runs"); do once "" "$work" --idle 10 >>"$work/empty.json"; done
report "empty vault:" "$work/empty.json" mapped_ms painted_ms tree_ms
# The first start in a vault indexes its notes; the timed runs open it indexed.
once "$work/vault11k" "$work" --idle 12 >/dev/null
for i in $(seq "$runs"); do once "$work/vault11k" "$work" --search "$word" --then "$then" >>"$work/big.json"; done
report "11k-note vault:" "$work/big.json" mapped_ms painted_ms tree_ms search_result_ms \
  first_search_panel_ms first_search_key_to_result_ms second_search_panel_ms second_search_key_to_result_ms
echo "== memory at 10 s idle, empty vault (last run)"
tail -1 "$work/empty.json" | tr '{' '\n' | sed -n 's/.*"name":"\([^"]*\)","rss_mb":\([0-9.]*\),"pss_mb":\([0-9.]*\).*/\1 \2 \3/p' |
  awk '{ printf "  %-24s RSS %7.1f MB  PSS %7.1f MB\n", $1, $2, $3; r += $2; p += $3 }
       END { printf "  %-24s RSS %7.1f MB  PSS %7.1f MB\n", "total", r, p }'

# A large vault: what a user with 100,000 notes waits for, and what the main
# process then holds. Set ZZ_WINDOW_100K=0 to skip it.
if [ "${ZZ_WINDOW_100K:-1}" != 0 ]; then
  rm -rf "$work/vault11k"
  "$gen" "$work/vault100k" 100000 >/dev/null
  # A word of five letters or more from a note's title, as a user would type.
  word100="$(find "$work/vault100k" -name '*.md' | sort | sed -n '5000,5100p' | xargs head -qn1 |
    tr ' ' '\n' | grep -m1 -E '^[a-z]{5,}$')"
  # The first start indexes the vault; the timed runs open it indexed.
  once "$work/vault100k" "$work" --idle 90 --timeout 120 >/dev/null
  for i in $(seq "$runs"); do
    once "$work/vault100k" "$work" --search "$word100" --idle 15 --timeout 120 >>"$work/huge.json"
  done
  echo "== window start, 100,000-note vault (median of $runs runs; goals: tree 1500 ms, first result 2000 ms, main private 120 MB)"
  report "100k-note vault:" "$work/huge.json" tree_ms search_result_ms first_search_key_to_result_ms
  # The main process is the first of the processes listed.
  printf '  %-34s %8s MB\n' "100k-note vault: main private" \
    "$(sed -n 's/.*"processes":\[{[^}]*"private_mb":\([0-9.]*\)}.*/\1/p' "$work/huge.json" | median)"
fi
