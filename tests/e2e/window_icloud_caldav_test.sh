#!/usr/bin/env bash
# Calendar, Tasks and the iCloud reminder-list panel in the real window with
# the docs provider iCloud, against radicale: the driver connects the Apple
# ID, then shows this week (a daily stand-up with its Wednesday instance
# moved to the afternoon, a review and an all-day offsite), the review's
# edit dialog, the Groceries reminders (two open, one done), or Automations
# & Sync with Groceries paired with a new note and synced. Light and dark,
# at 1280×800 and at 900×600.
#   window_icloud_caldav_test.sh <ZarivaZedizedu> [OUT_DIR]
# OUT_DIR, when given, keeps the screenshots
# (calendar-week-, calendar-edit-, tasks- and sync-icloud-reminders-<theme>-<size>.png).
set -euo pipefail
app="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
out="${2:-$work}"
mkdir -p "$out" "$work/radicale"
radicale_pid=""
cleanup() {
  [ -n "$radicale_pid" ] && kill -TERM "$radicale_pid" 2>/dev/null && wait "$radicale_pid" 2>/dev/null || true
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
for cal in "family:Family:VEVENT" "groceries:Groceries:VTODO"; do
  IFS=: read -r slug name comp <<<"$cal"
  curl -sf -o /dev/null -u "$user:$password" -X MKCALENDAR -H 'Content-Type: application/xml' "$base/alice%40example.com/$slug/" \
    --data-binary "<?xml version=\"1.0\"?><C:mkcalendar xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:set><D:prop><D:displayname>$name</D:displayname><C:supported-calendar-component-set><C:comp name=\"$comp\"/></C:supported-calendar-component-set></D:prop></D:set></C:mkcalendar>" ||
    { echo "window_icloud_caldav: MKCALENDAR $slug failed" >&2; exit 1; }
done

# This week as the view shows it: Sunday to Saturday.
day() { date -u -d "today - $(date -u +%w) days + $1 days" +%Y%m%d; }
put() {
  printf 'BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n%s\nEND:VCALENDAR\r\n' "$(sed 's/$/\r/' <<<"$3")" |
    curl -sf -o /dev/null -u "$user:$password" -X PUT -H 'Content-Type: text/calendar' --data-binary @- \
      "$base/alice%40example.com/$1/$2.ics" || { echo "window_icloud_caldav: PUT $2 failed" >&2; exit 1; }
}
stamp="DTSTAMP:$(day 0)T000000Z"
put family standup "BEGIN:VEVENT
UID:standup
$stamp
DTSTART:$(day 1)T090000Z
DTEND:$(day 1)T091500Z
RRULE:FREQ=DAILY;COUNT=5
SUMMARY:Standup
END:VEVENT
BEGIN:VEVENT
UID:standup
$stamp
RECURRENCE-ID:$(day 3)T090000Z
DTSTART:$(day 3)T140000Z
DTEND:$(day 3)T143000Z
SUMMARY:Standup (moved)
END:VEVENT"
put family review "BEGIN:VEVENT
UID:review
$stamp
DTSTART:$(day 4)T110000Z
DTEND:$(day 4)T123000Z
SUMMARY:Design review
LOCATION:Room 2
END:VEVENT"
put family offsite "BEGIN:VEVENT
UID:offsite
$stamp
DTSTART;VALUE=DATE:$(day 5)
SUMMARY:Team offsite
END:VEVENT"
put groceries milk "BEGIN:VTODO
UID:milk
$stamp
SUMMARY:Milk
STATUS:NEEDS-ACTION
END:VTODO"
put groceries bread "BEGIN:VTODO
UID:bread
$stamp
SUMMARY:Bread
DUE;VALUE=DATE:$(day 5)
STATUS:NEEDS-ACTION
END:VTODO"
put groceries eggs "BEGIN:VTODO
UID:eggs
$stamp
SUMMARY:Eggs
STATUS:COMPLETED
COMPLETED:$(day 0)T100000Z
END:VTODO"

# The driver: the docs provider iCloud (set once, then the page reloads),
# the Apple ID connected, then the view once it shows the text, then the
# steps given.
driver() {
  cat <<JS
if (localStorage.getItem('zedizedu-docs-provider') !== 'icloud') {
  localStorage.setItem('zedizedu-docs-provider', 'icloud');
  localStorage.setItem('zedizedu-meeting-reminders', 'off');
  location.reload();
  return;
}
if (!(await shot.app.ICloudStatus())) await shot.app.ICloudConnect('$user', '$password');
await shot.click('[data-testid="nav-$1"]');
const view = await shot.waitFor('[data-view="$1"]', 60000);
const shown = async (root, text) => {
  for (let i = 0; i < 600 && !root.innerText.includes(text); i++) await shot.sleep(100);
  if (!root.innerText.includes(text)) throw new Error('not shown: ' + text + '; shown: ' + root.innerText.slice(0, 300));
};
const button = (root, name) => [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === name);
await shown(view, '$2');
$3
await shot.sleep(400);
await shot.ready();
JS
}
driver calendar 'Standup (moved)' '' >"$work/calendar.js"
driver tasks 'Bread' '' >"$work/tasks.js"
# The event details of the review, and its edit dialog over them.
driver calendar 'Design review' "
[...view.querySelectorAll('button.block')].find((b) => b.textContent.includes('Design review')).click();
const details = await shot.waitFor('aside[aria-label=\"Event details\"]');
button(details, 'Edit').click();
await shot.waitFor('[role=\"dialog\"] input[aria-label=\"Location\"]');" >"$work/edit.js"
# The Groceries list paired with a new note and synced once.
driver sync 'iCloud reminder lists' "
const panel = await shot.waitFor('section[aria-label=\"iCloud reminder lists\"]');
await shot.type('section[aria-label=\"iCloud reminder lists\"] input[placeholder=\"Lists/Groceries.md\"]', 'Lists/Groceries.md');
button(panel, 'Pair').click();
for (let i = 0; i < 50 && !button(panel, 'Sync now'); i++) await shot.sleep(100);
button(panel, 'Sync now').click();
await shown(panel, 'skipped');
panel.scrollIntoView({ block: 'center' });" >"$work/sync.js"

for theme in light dark; do
  for size in 1280x800 900x600; do
    for shot in calendar:calendar-week tasks:tasks edit:calendar-edit sync:sync-icloud-reminders; do
      IFS=: read -r view name <<<"$shot"
      "$here/window_shot.sh" "$app" "$out/$name-$theme-$size.png" --caldav "$base" --theme "$theme" \
        --size "$size" --timeout 150 --driver "$work/$view.js" 2>"$work/shot.err" || { cat "$work/shot.err" >&2; exit 1; }
    done
  done
done
echo "window_icloud_caldav: Calendar week, event editing, Tasks and the reminder-list panel on radicale, light and dark, 1280x800 and 900x600"
