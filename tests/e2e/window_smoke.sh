#!/usr/bin/env bash
# Starts the real window on a fixture HOME under Xvfb inside a private D-Bus
# session: the page calls one operation and receives one event (through the
# debug build's probe), window.go holds exactly the bound names, the
# window's screenshot has its size and content, and SIGTERM closes the
# window through shut-down with exit code 0. The
# first run (ZEDIZEDU_CSP_ENFORCE unset) leaves local storage behind for the
# second (the variable set); both enforce the application policy.
#   window_smoke.sh <ZarivaZedizedu> [<inner>]
set -euo pipefail
app="$1"

if [ "${2:-}" != "--inner" ]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home/Documents"
  export WORK="$work" HOME="$work/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_STATE_HOME="$HOME/.local/state" XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  # Without a display the window cannot run: logged, and a non-zero exit.
  rc=0
  ASAN_OPTIONS=detect_leaks=0 "$app" >"$work/nodisplay.log" 2>&1 || rc=$?
  if [ "$rc" -eq 0 ] || ! grep -q 'level=ERROR msg="window framework run failed"' "$work/nodisplay.log"; then
    echo "window_smoke: a run without a display gave exit code $rc" >&2
    cat "$work/nodisplay.log" >&2
    exit 1
  fi
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$app" --inner
fi

fail() { echo "window_smoke: $*" >&2; [ -f "$WORK/app.log" ] && tail -20 "$WORK/app.log" >&2; exit 1; }
# The window goes with this script on every path.
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; true' EXIT

export ZEDIZEDU_TEST_PROBE="$WORK/probe.txt" NO_AT_BRIDGE=1
# GTK and fontconfig keep caches for the life of the process; not leaks of ours.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# A first run leaves a value in the page's local storage; the second run
# (the checked one) must find it.
env -u ZEDIZEDU_CSP_ENFORCE "$app" >"$WORK/first.log" 2>&1 &
pid=$!
for _ in $(seq 1 200); do
  grep -qx "storage:none" "$WORK/probe.txt" 2>/dev/null && break
  sleep 0.1
done
grep -qx "storage:none" "$WORK/probe.txt" || { kill "$pid"; fail "the first run's page never started"; }
for _ in $(seq 1 50); do
  grep -q "^frame:" "$WORK/probe.txt" && break
  sleep 0.1
done
# Enforced by default: an injected inline script does not run.
grep -qx "inline:blocked" "$WORK/probe.txt" || { kill "$pid"; fail "an inline script ran without ZEDIZEDU_CSP_ENFORCE"; }
grep -qx "frame:refused" "$WORK/probe.txt" || { kill "$pid"; fail "the app's page loaded into a frame"; }
kill -TERM "$pid"
wait "$pid" || fail "the first run did not exit cleanly"
pid=""
rm -f "$WORK/probe.txt"

# The checked run sets ZEDIZEDU_CSP_ENFORCE: the UI must render under the policy.
ZEDIZEDU_CSP_ENFORCE=1 "$app" >"$WORK/app.log" 2>&1 &
pid=$!

for _ in $(seq 1 200); do
  grep -qx "event:call" "$WORK/probe.txt" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || fail "the program exited early"
  sleep 0.1
done
grep -qx "call" "$WORK/probe.txt" || fail "the page never called the operation"
grep -qx "event:call" "$WORK/probe.txt" || fail "the page never received the event"
grep -qx "storage:kept" "$WORK/probe.txt" || fail "local storage did not survive the restart"
for _ in $(seq 1 50); do
  grep -qx "forged:refused" "$WORK/probe.txt" && break
  sleep 0.1
done
grep -qx "forged:refused" "$WORK/probe.txt" || fail "a call without the token was not refused"
! grep -qx "forged" "$WORK/probe.txt" || fail "a call without the token ran"
for _ in $(seq 1 50); do
  grep -q "^frame:" "$WORK/probe.txt" && break
  sleep 0.1
done
grep -qx "frame:refused" "$WORK/probe.txt" || fail "the app's page loaded into a frame"
grep -qx "inline:blocked" "$WORK/probe.txt" || fail "the enforced policy let an inline script run"
# The page's window.go holds exactly what the bridge binds, in order: the
# program writes the bound names before the page loads, the page what it got.
[ "$(grep -c '^window:' "$WORK/probe.txt")" -eq 2 ] || fail "window.go.internal does not hold exactly App and GoogleAPI"
for object in App GoogleAPI; do
  want="$(grep -m1 "^bound:$object=" "$WORK/probe.txt" | cut -d= -f2-)"
  have="$(grep -m1 "^window:$object=" "$WORK/probe.txt" | cut -d= -f2-)"
  [ -n "$want" ] || fail "no bound names of $object"
  [ "$have" = "$want" ] || fail "window.go.internal.$object does not hold exactly the bound names"
done
grep -q '^bound:App=SaveAsDialog,.*,TestProbe$' "$WORK/probe.txt" || fail "App's bound names lack the shell's first or the probe"
grep -qx "token:hidden" "$WORK/probe.txt" || fail "a page script could see the bridge token"
grep -qx "reject:App.SaveAsDialog: argument 1: expected a string, got an integer" "$WORK/probe.txt" ||
  fail "a wrong argument did not reject with its message"

win="$(xwininfo -root -tree | awk '/"Zarovarazuvu"/ {print $1; exit}')"
[ -n "$win" ] || fail "no window titled Zarovarazuvu"
# Rendered content, not a blank background: text and the logo bring many
# colours; a page that failed to load stays one flat colour. The first
# frame may still be on its way when the event arrives.
colours=0
for _ in $(seq 1 50); do
  import -window "$win" "$WORK/shot.png"
  colours="$(convert "$WORK/shot.png" -format '%k' info:)"
  [ "$colours" -ge 20 ] && break
  sleep 0.2
done
size="$(identify -format '%wx%h' "$WORK/shot.png")"
[ "$size" = "1280x800" ] || fail "window is $size, not 1280x800"
[ "$colours" -ge 20 ] || fail "the window looks blank ($colours colours)"
[ -n "${SMOKE_SHOT:-}" ] && cp "$WORK/shot.png" "$SMOKE_SHOT"

kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=""
[ "$rc" -eq 0 ] || fail "exit code $rc after SIGTERM"
grep -q 'msg="startup finished"' "$WORK/app.log" || fail "startup never finished"
grep -o 'msg="[a-z ]*" ms_since_exec=[0-9]*' "$WORK/app.log" || true
echo "window_smoke: ok"
