#!/usr/bin/env bash
# Takes a screenshot of the real window (a debug build) under Xvfb, on a
# fresh HOME whose default vault holds a copy of a fixture folder. A driver
# script runs in the page; it brings the window into the state to show and
# then calls `shot.ready()`. The PNG is the window alone, 1280×800, or
# the size --size gives (e.g. 900x600), set as soon as the window maps.
#
#   window_shot.sh <ZarivaZedizedu> <out.png> [--vault DIR] [--driver FILE.js]
#                  [--theme light|dark] [--timeout SECONDS] [--keep DIR]
#                  [--google BASE] [--caldav BASE] [--cloudkit BASE] [--synchub] [--synchub-seed FILE]
#                  [--todoist TASK] [--size WxH] [--home DIR]
#
# The driver sees a global `shot` with:
#   shot.app                     the bound App object (window.go.internal.App)
#   shot.ready()                 take the screenshot now
#   shot.fail(text)              give up with a message (exit 1)
#   shot.sleep(ms)               a promise
#   shot.waitFor(selector, ms)   the first element matching, searching open
#                                shadow roots too; rejects after ms
#   shot.click(selector)         waitFor, then click
#   shot.type(selector, text)    waitFor, focus, and insert text as typed
# Without --driver the window is shot once the file tree (or its empty state) shows.
# --keep DIR keeps the HOME, the page's reports and the app's log there.
# --home DIR copies the files of DIR into the fresh HOME first (a cloud
# drive's client folder, say).
# --google BASE points the window's Google clients at the fake Google server
# at BASE (http://127.0.0.1:PORT) and runs it under a private credential
# store (tests/support/with-keyring) that holds a token the fake issued, so
# the window starts signed in as a later run would.
# --caldav BASE sends the window's iCloud CalDAV account to the CalDAV
# server at BASE (http://127.0.0.1:PORT) and runs it under a private
# credential store, where a connect made by the driver keeps the account.
# --cloudkit BASE sends the window's CloudKit to the fake CloudKit at BASE
# (http://127.0.0.1:PORT) with the container and API token the fake
# accepts, under a private credential store that holds a web-auth token the
# fake issued through its sign-in page, so the window starts signed in.
# --synchub starts the fake of the sync hub connectors' services
# (zedizedu-fake-synchub, beside the app) for the shot and sends every
# connector of the window to it (ZEDIZEDU_TEST_SYNCHUB_FAKE and _CA), under
# a private credential store, where a connect made by the driver keeps the
# account. --synchub-seed FILE does the same with the fake's state seeded
# from FILE's JSON.
# --todoist TASK starts the Todoist fake (zedizedu-fake-todoist, beside the
# app) with an Inbox project holding one task named TASK, and sends the
# window's Todoist to it, under a private credential store; the fake takes
# the API token "shot-token", which the driver connects with.
set -euo pipefail

usage() { echo "usage: window_shot.sh <ZarivaZedizedu> <out.png> [--vault DIR] [--driver FILE.js] [--theme light|dark] [--timeout S] [--keep DIR] [--google BASE] [--caldav BASE] [--cloudkit BASE] [--synchub] [--synchub-seed FILE] [--todoist TASK] [--size WxH] [--home DIR]" >&2; exit 2; }

if [ "${1:-}" = "--inner" ]; then
  shift
  app="$1" out="$2" timeout="$3" size="${4:-}"
  pid="" fake_pid="" todoist_pid=""
  # The window (and the fakes) go with this script on every path, an error
  # of set -e too.
  trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null; [ -n "$todoist_pid" ] && kill "$todoist_pid" 2>/dev/null; true' EXIT
  fail() {
    echo "window_shot: $*" >&2
    [ -f "$SHOT_WORK/probe.txt" ] && sed 's/^/  page: /' "$SHOT_WORK/probe.txt" >&2
    [ -f "$HOME/.config/zariva-zedizedu/app.log" ] && tail -15 "$HOME/.config/zariva-zedizedu/app.log" >&2
    [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
    exit 1
  }
  if [ -n "${ZEDIZEDU_TEST_PEER_GOOGLE:-}" ]; then
    "$(dirname "$app")/zedizedu-google-signin" --google-base "$ZEDIZEDU_TEST_PEER_GOOGLE" ||
      fail "the sign-in to the fake Google server failed"
  fi
  if [ -n "${ZEDIZEDU_TEST_CLOUDKIT_BASE:-}" ]; then
    # The fake's sign-in page hands out a token in its redirect; stored as
    # the sign-in stores it, never expiring during the shot.
    location="$(curl -s -o /dev/null -w '%{redirect_url}' "$ZEDIZEDU_TEST_CLOUDKIT_BASE/signin")"
    token="$(sed -n 's/.*[?&]ckWebAuthToken=\([^&]*\).*/\1/p' <<<"$location")"
    [ -n "$token" ] || fail "the fake CloudKit issued no web-auth token"
    printf '{"WebAuthToken":"%s","ObtainedAt":%s,"ExpiresAt":0}' "$token" "$(date +%s)" |
      secret-tool store --label="CloudKit web-auth token" service zariva-zedizedu-icloud-cloudkit account web-auth-token ||
      fail "the CloudKit token could not be stored"
  fi
  if [ -n "${SHOT_SYNCHUB:-}" ]; then
    "$(dirname "$app")/zedizedu-fake-synchub" ${SHOT_SYNCHUB_SEED:+--seed "$SHOT_SYNCHUB_SEED"} >"$SHOT_WORK/synchub.json" 2>"$SHOT_WORK/synchub.log" &
    fake_pid=$!
    for _ in $(seq 200); do [ -s "$SHOT_WORK/synchub.json" ] && break; sleep 0.05; done
    line="$(head -1 "$SHOT_WORK/synchub.json")"
    fake_port="$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' <<<"$line")"
    fake_ca="$(sed -n 's/.*"ca":"\([^"]*\)".*/\1/p' <<<"$line")"
    [ -n "$fake_port" ] && [ -n "$fake_ca" ] || fail "the sync hub fake did not start"
    export ZEDIZEDU_TEST_SYNCHUB_FAKE="$fake_port" ZEDIZEDU_TEST_SYNCHUB_CA="$fake_ca"
  fi
  if [ -n "${SHOT_TODOIST_TASK:-}" ]; then
    "$(dirname "$app")/zedizedu-fake-todoist" --token shot-token >"$SHOT_WORK/todoist.json" 2>"$SHOT_WORK/todoist.log" &
    todoist_pid=$!
    for _ in $(seq 200); do [ -s "$SHOT_WORK/todoist.json" ] && break; sleep 0.05; done
    # Seeds the project and the task through the fake's control port; prints
    # the window's peer "URL,CA".
    peer="$(/usr/bin/python3 -c '
import json, sys, urllib.request
info = json.loads(open(sys.argv[1]).readline())
def post(route, body):
    req = urllib.request.Request("http://127.0.0.1:%d/%s" % (info["control"], route), json.dumps(body).encode(), {"Content-Type": "application/json"})
    return json.loads(urllib.request.urlopen(req, timeout=10).read())
project = post("projects", {"name": "Inbox", "inbox": True})["id"]
post("tasks", {"projectId": project, "content": sys.argv[2]})
print("https://127.0.0.1:%d,%s" % (info["port"], info["caFile"]))
' "$SHOT_WORK/todoist.json" "$SHOT_TODOIST_TASK")" || fail "the Todoist fake did not start"
    export ZEDIZEDU_TEST_PEER_TODOIST="$peer"
  fi
  "$app" >"$SHOT_WORK/stdout.log" 2>&1 &
  pid=$!
  # The window of this process: another run may share the display.
  own_window() {
    for w in $(xwininfo -root -tree | awk '/"Zarovarazuvu"/ {print $1}'); do
      if xprop -id "$w" _NET_WM_PID 2>/dev/null | grep -q "= $pid\$"; then echo "$w"; return; fi
    done
  }
  end=$((SECONDS + timeout))
  resized=""
  until grep -qx "shot:ready" "$SHOT_WORK/probe.txt" 2>/dev/null; do
    grep -q "^shot:fail:" "$SHOT_WORK/probe.txt" 2>/dev/null && fail "the driver gave up"
    kill -0 "$pid" 2>/dev/null || fail "the window exited early"
    [ "$SECONDS" -lt "$end" ] || fail "no shot:ready within ${timeout}s"
    if [ -n "$size" ] && [ -z "$resized" ]; then
      w="$(own_window)"
      # No window manager runs under Xvfb: the window takes the size as asked.
      if [ -n "$w" ]; then
        /usr/bin/python3 -c '
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
d = ctypes.c_void_p(x.XOpenDisplay(None))
x.XResizeWindow(d, ctypes.c_ulong(int(sys.argv[1], 16)), int(sys.argv[2]), int(sys.argv[3]))
x.XSync(d, 0)
' "$w" "${size%x*}" "${size#*x}" || fail "could not resize the window to $size"
        resized=1
      fi
    fi
    sleep 0.2
  done
  win="$(own_window)"
  [ -n "$win" ] || fail "no window titled Zarovarazuvu belongs to process $pid"
  # Let the last frame reach the screen.
  sleep 0.7
  import -window "$win" "$out"
  kill -TERM "$pid"
  wait "$pid" || true
  pid=""
  exit 0
fi

[ $# -ge 2 ] || usage
app="$(realpath "$1")" out="$(realpath -m "$2")"
shift 2
vault="" driver="" theme="light" timeout=60 keep="" google="" caldav="" cloudkit="" size="" synchub="" synchub_seed="" todoist="" home_files=""
while [ $# -gt 0 ]; do
  case "$1" in
    --vault) vault="$(realpath "$2")"; shift 2 ;;
    --driver) driver="$(realpath "$2")"; shift 2 ;;
    --theme) theme="$2"; shift 2 ;;
    --timeout) timeout="$2"; shift 2 ;;
    --keep) keep="$(realpath -m "$2")"; shift 2 ;;
    --google) google="$2"; shift 2 ;;
    --caldav) caldav="$2"; shift 2 ;;
    --cloudkit) cloudkit="$2"; shift 2 ;;
    --synchub) synchub=1; shift ;;
    --synchub-seed) [ $# -ge 2 ] || usage; synchub=1; synchub_seed="$(realpath "$2")"; shift 2 ;;
    --todoist) [ $# -ge 2 ] || usage; todoist="$2"; shift 2 ;;
    --size) size="$2"; shift 2 ;;
    --home) [ $# -ge 2 ] || usage; home_files="$(realpath "$2")"; shift 2 ;;
    *) usage ;;
  esac
done
case "$theme" in light | dark) ;; *) usage ;; esac
[ -z "$size" ] || [[ "$size" =~ ^[0-9]+x[0-9]+$ ]] || usage

if [ -n "$keep" ]; then
  # Only a folder of an earlier shot (or an empty one) is replaced.
  if [ -d "$keep" ] && [ -n "$(ls -A "$keep")" ] && [ ! -f "$keep/page.js" ]; then
    echo "window_shot: $keep is not empty and not an earlier shot's folder" >&2
    exit 2
  fi
  rm -rf "$keep" && mkdir -p "$keep"
  work="$keep"
else
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/home/Documents/zariva-notes" "$work/run"
chmod 700 "$work/run"
[ -n "$home_files" ] && cp -R "$home_files/." "$work/home/"
[ -n "$vault" ] && cp -R "$vault/." "$work/home/Documents/zariva-notes/"

# The page script: settings for a calm first start (theme, no welcome tour),
# the helpers, then the driver.
{
  cat <<JS
(() => {
  const want = { 'zedizedu-theme': '$theme', 'zariva-welcome-tour-completed': '99' };
  let reload = false;
  for (const [k, v] of Object.entries(want)) {
    if (localStorage.getItem(k) !== v) { localStorage.setItem(k, v); reload = true; }
  }
  if (reload) { location.reload(); return; }
  const find = (selector, root = document) => {
    const hit = root.querySelector(selector);
    if (hit) return hit;
    for (const el of root.querySelectorAll('*')) {
      if (el.shadowRoot) { const inner = find(selector, el.shadowRoot); if (inner) return inner; }
    }
    return null;
  };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const report = (text) => window.go.internal.App.TestProbe(text);
  const shot = {
    get app() { return window.go.internal.App; },
    ready: () => report('shot:ready'),
    fail: (text) => report('shot:fail:' + text),
    sleep,
    async waitFor(selector, ms = 15000) {
      const end = Date.now() + ms;
      for (;;) {
        const el = find(selector);
        if (el) return el;
        if (Date.now() > end) throw new Error('no element matches ' + selector);
        await sleep(100);
      }
    },
    async click(selector, ms) { const el = await shot.waitFor(selector, ms); el.click(); return el; },
    async type(selector, text, ms) {
      const el = await shot.waitFor(selector, ms);
      el.focus();
      document.execCommand('insertText', false, text);
      return el;
    },
  };
  const start = async () => {
    while (!(window.go && window.go.internal && window.go.internal.App && window.go.internal.App.TestProbe)) await sleep(50);
    try {
      await (async (shot) => {
JS
  if [ -n "$driver" ]; then
    cat "$driver"
  else
    echo "await shot.waitFor('[data-testid=\"file-tree\"], .explorer .state'); await shot.sleep(500); await shot.ready();"
  fi
  cat <<'JS'
      })(shot);
    } catch (e) {
      shot.fail(String(e && e.message || e));
    }
  };
  start();
})();
JS
} >"$work/page.js"

export HOME="$work/home" SHOT_WORK="$work"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_STATE_HOME="$HOME/.local/state" XDG_RUNTIME_DIR="$work/run"
export ZEDIZEDU_TEST_PROBE="$work/probe.txt" ZEDIZEDU_TEST_SCRIPT="$work/page.js" NO_AT_BRIDGE=1
# GTK and fontconfig keep caches for the life of the process; not leaks of ours.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
if [ -n "$synchub" ]; then export SHOT_SYNCHUB=1; else unset SHOT_SYNCHUB; fi
if [ -n "$synchub_seed" ]; then export SHOT_SYNCHUB_SEED="$synchub_seed"; else unset SHOT_SYNCHUB_SEED; fi
if [ -n "$todoist" ]; then export SHOT_TODOIST_TASK="$todoist"; else unset SHOT_TODOIST_TASK; fi
if [ -n "$google" ]; then
  export ZEDIZEDU_TEST_PEER_GOOGLE="$google" GOOGLE_OAUTH_CLIENT_ID=fake-client-id GOOGLE_OAUTH_CLIENT_SECRET=fake-client-secret
fi
[ -n "$caldav" ] && export ZEDIZEDU_TEST_PEER_CALDAV="$caldav"
if [ -n "$cloudkit" ]; then
  export ZEDIZEDU_TEST_CLOUDKIT_BASE="$cloudkit" ICLOUD_CLOUDKIT_CONTAINER=iCloud.com.example.zedizedu
  export ICLOUD_CLOUDKIT_API_TOKEN=fake-cloudkit-api-token
fi
if [ -n "$google" ] || [ -n "$caldav" ] || [ -n "$cloudkit" ] || [ -n "$synchub" ] || [ -n "$todoist" ]; then
  here="$(cd "$(dirname "$0")" && pwd)"
  exec "$here/../support/with-keyring" xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --inner "$app" "$out" "$timeout" "$size"
fi
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --inner "$app" "$out" "$timeout" "$size"
