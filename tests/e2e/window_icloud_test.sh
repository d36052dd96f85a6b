#!/usr/bin/env bash
# Settings → iCloud in the real window against radicale and the fake
# CloudKit: the window starts signed in to CloudKit ("1. Docs & Drive" shows
# "Connected as" the fake's user record name); the driver types the Apple ID
# and app-specific password into "2. Calendar & Reminders" and connects; the
# shot shows "Connected as alice@example.com". Light and dark, at 1280×800
# and at 900×600.
#   window_icloud_test.sh <ZarivaZedizedu> [OUT_DIR]
# OUT_DIR, when given, keeps the screenshots (settings-icloud-<theme>-<size>.png).
set -euo pipefail
app="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
out="${2:-$work}"
mkdir -p "$out" "$work/radicale"
radicale_pid="" cloudkit_pid=""
cleanup() {
  [ -n "$radicale_pid" ] && kill -TERM "$radicale_pid" 2>/dev/null && wait "$radicale_pid" 2>/dev/null || true
  [ -n "$cloudkit_pid" ] && kill -TERM "$cloudkit_pid" 2>/dev/null && wait "$cloudkit_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

user=alice@example.com password=app-pw-4711
printf '%s:%s\n' "$user" "$password" >"$work/radicale/users"
port="$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
base="http://127.0.0.1:$port"
/usr/bin/python3 -m radicale --config "" --server-hosts "127.0.0.1:$port" \
  --storage-filesystem-folder "$work/radicale/collections" --auth-type htpasswd \
  --auth-htpasswd-filename "$work/radicale/users" --auth-htpasswd-encryption plain \
  --rights-type owner_only 2>"$work/radicale/log" &
radicale_pid=$!
for _ in $(seq 300); do curl -s -o /dev/null "$base/" && break; sleep 0.1; done
for cal in "work:Work:VEVENT" "groceries:Groceries & more:VTODO"; do
  IFS=: read -r slug name comp <<<"$cal"
  curl -sf -o /dev/null -u "$user:$password" -X MKCALENDAR -H 'Content-Type: application/xml' "$base/alice%40example.com/$slug/" \
    --data-binary "<?xml version=\"1.0\"?><C:mkcalendar xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:set><D:prop><D:displayname>${name//&/&amp;}</D:displayname><C:supported-calendar-component-set><C:comp name=\"$comp\"/></C:supported-calendar-component-set></D:prop></D:set></C:mkcalendar>"
done

"$(dirname "$app")/zedizedu-fake-cloudkit" >"$work/cloudkit.json" &
cloudkit_pid=$!
for _ in $(seq 200); do [ -s "$work/cloudkit.json" ] && break; sleep 0.05; done
cloudkit="http://127.0.0.1:$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' "$work/cloudkit.json")"

cat >"$work/driver.js" <<JS
await shot.click('button.account');
for (const name of ['Legal', 'Permissions & Privacy']) {
  for (let i = 0; i < 100 && ![...document.querySelectorAll('button')].some((b) => b.textContent.trim() === name); i++) await shot.sleep(100);
  [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === name).click();
}
await shot.click('[data-section="icloud"]');
const docs = await shot.waitFor('section[aria-label="1. Docs & Drive"] .ok', 20000);
if (!/^Connected as _/.test(docs.textContent.trim())) throw new Error('docs card shown: ' + docs.textContent.trim());
const card = 'section[aria-label="2. Calendar & Reminders"]';
await shot.type(card + ' input[type="email"]', '$user');
await shot.type(card + ' input[type="password"]', '$password');
[...document.querySelectorAll(card + ' button')].find((b) => b.textContent.trim() === 'Connect').click();
const ok = await shot.waitFor(card + ' .ok', 20000);
if (ok.textContent.trim() !== 'Connected as $user') throw new Error('shown: ' + ok.textContent.trim());
ok.scrollIntoView({ block: 'center' });
await shot.sleep(300);
await shot.ready();
JS

for theme in light dark; do
  for size in 1280x800 900x600; do
    "$here/window_shot.sh" "$app" "$out/settings-icloud-$theme-$size.png" --caldav "$base" --cloudkit "$cloudkit" --theme "$theme" \
      --size "$size" --driver "$work/driver.js" 2>"$work/shot.err" || { cat "$work/shot.err" >&2; exit 1; }
  done
done
echo "window_icloud: Settings → iCloud connected as $user, light and dark, 1280x800 and 900x600"
