#!/usr/bin/env bash
# Google in the real window against the fake Google server, signed in as a
# later run would be: Settings → Google shows the account connected, the
# Tasks view the fake's open tasks, the Calendar's week today's meetings of
# two calendars, the Meeting view the timed ones, the document workspace
# the fake's Drive, and a PDF of it in the preview with its page drawn.
#   window_google_test.sh <ZarivaZedizedu> [OUT_DIR]
# OUT_DIR, when given, keeps the screenshots (settings-google.png,
# tasks.png, calendar-week.png, meeting.png, docs-drive.png, docs-pdf-preview.png).
set -euo pipefail
app="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
out="${2:-$work}"
mkdir -p "$out"
fake_pid=""
cleanup() {
  [ -n "$fake_pid" ] && kill -TERM "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ASAN_OPTIONS=detect_leaks=0 "$(dirname "$app")/zedizedu-fake-google" >"$work/fake.out" &
fake_pid=$!
for _ in $(seq 100); do [ -s "$work/fake.out" ] && break; sleep 0.05; done
line="$(head -n1 "$work/fake.out")"
port="$(sed -E 's/.*"port":([0-9]+).*/\1/' <<<"$line")"
token="$(sed -E 's/.*"token":"([0-9a-f]+)".*/\1/' <<<"$line")"
base="http://127.0.0.1:$port"
# The tasks of the fixture, and today's meetings in the local zone.
day="$(date +%Y-%m-%d)" zone="$(date +%:z)"
node --input-type=module -e '
  const [seedFile, day, zone, pdfFixture] = process.argv.slice(1)
  const { readFileSync } = await import("node:fs")
  const { textPdf } = await import(pdfFixture)
  const seed = JSON.parse(readFileSync(seedFile, "utf8"))
  const at = (hm) => ({ dateTime: `${day}T${hm}:00${zone}` })
  const nextDay = new Date(Date.parse(`${day}T12:00:00Z`) + 86400000).toISOString().slice(0, 10)
  const guests = [{ email: seed.user.email, self: true }, { email: "jonas.berg@example.com", displayName: "Jonas Berg" },
    { email: "priya.nair@example.com", displayName: "Priya Nair" }]
  seed.calendars = [
    { id: "primary", summary: "Maya Lindqvist", primary: true, backgroundColor: "#2F6FEB", events: [
      { id: "e1", summary: "Team standup", start: at("09:00"), end: at("09:30"), attendees: guests },
      { id: "e2", summary: "Budget review", start: at("11:00"), end: at("12:00"), attendees: guests.slice(0, 2) },
    ] },
    { id: "family@group.calendar.google.com", summary: "Family", backgroundColor: "#1E8E3E", events: [
      { id: "e3", summary: "Dentist", start: at("15:00"), end: at("16:00") },
      { id: "e4", summary: "Visit grandparents", start: { date: day }, end: { date: nextDay } },
    ] },
  ]
  const folder = "application/vnd.google-apps.folder", doc = "application/vnd.google-apps.document"
  const entry = (id, name, mimeType, parent, modifiedTime, extra = {}) =>
    ({ id, name, mimeType, parents: [parent], modifiedTime, ...extra })
  seed.files = [
    entry("f-garden", "Garden", folder, "root", "2026-12-01T10:00:00.000Z"),
    entry("f-seeds", "Seeds", folder, "f-garden", "2026-12-01T10:00:00.000Z"),
    entry("f-budget", "Budget", folder, "root", "2026-11-20T10:00:00.000Z"),
    entry("d-plan", "Community garden plan", doc, "root", "2026-12-18T09:30:00.000Z", { starred: true }),
    entry("d-minutes", "Meeting minutes", doc, "root", "2026-12-15T16:00:00.000Z"),
  ]
  const lease = textPdf([["Allotment lease", "Plot 14, north side, 120 square metres", "Rent: 40 a year, due each March",
    "Water from the shared tap only", "Signed: Maya Lindqvist"]])
  seed.files.push(entry("p-scan", "Allotment lease.pdf", "application/pdf", "root", "2026-12-02T08:00:00.000Z",
    { size: String(lease.length), contentBase64: lease.toString("base64") }))
  process.stdout.write(JSON.stringify(seed))
' -- "$here/testdata/google_seed.json" "$day" "$zone" "$here/pdf_fixture.mjs" >"$work/seed.json"
curl -sf -X POST -H "X-Fake-Token: $token" -H 'Content-Type: application/json' "$base/__fake/seed" \
  --data-binary @"$work/seed.json" >/dev/null

shoot() {
  local name="$1" driver="$2"
  printf '%s\n' "$driver" >"$work/$name.js"
  "$here/window_shot.sh" "$app" "$out/$name.png" --google "$base" --driver "$work/$name.js" 2>"$work/$name.err" ||
    { cat "$work/$name.err" >&2; exit 1; }
}

shoot settings-google "
await shot.click('button.account');
for (const name of ['Legal', 'Permissions & Privacy']) {
  for (let i = 0; i < 100 && ![...document.querySelectorAll('button')].some((b) => b.textContent.trim() === name); i++) await shot.sleep(100);
  [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === name).click();
}
await shot.click('[data-section=\"google\"]');
const ok = await shot.waitFor('section[aria-label=\"Google account\"] .ok', 20000);
if (ok.textContent.trim() !== 'Connected') throw new Error('the Google account is not shown connected');
await shot.sleep(300);
await shot.ready();"
shoot tasks "
await shot.click('[data-testid=\"nav-tasks\"]');
await shot.waitFor('[data-view=\"tasks\"] .task', 20000);
const titles = [...document.querySelectorAll('[data-view=\"tasks\"] .task:not(.done) .kit-grow')].map((e) => e.textContent.trim());
if (titles.join('|') !== 'Order winter tyres|Book the boiler service|Return the library books') throw new Error('open tasks: ' + titles.join('|'));
await shot.sleep(300);
await shot.ready();"
shoot calendar-week "
localStorage.setItem('zedizedu-meeting-reminders', 'off');
await shot.click('[data-testid=\"nav-calendar\"]');
for (const title of ['Team standup', 'Budget review', 'Dentist', 'Visit grandparents']) {
  let found = false;
  for (let i = 0; i < 200 && !found; i++) {
    found = [...document.querySelectorAll('[data-view=\"calendar\"] button')].some((b) => b.textContent.includes(title));
    if (!found) await shot.sleep(100);
  }
  if (!found) throw new Error('the week does not show ' + title);
}
await shot.sleep(300);
await shot.ready();"
shoot meeting "
localStorage.setItem('zedizedu-meeting-reminders', 'off');
await shot.click('button[aria-label=\"Record a meeting\"]');
let rows = [];
for (let i = 0; i < 200 && rows.length < 3; i++) {
  rows = [...document.querySelectorAll('[data-view=\"meeting\"] .kit-row .kit-grow')].map((e) => e.textContent.trim());
  if (rows.length < 3) await shot.sleep(100);
}
if (rows.join('|') !== 'Team standup|Budget review|Dentist') throw new Error('meetings: ' + rows.join('|'));
await shot.sleep(300);
await shot.ready();"
shoot docs-drive "$(cat "$here/google_driver_prelude.js")
const grid = await shot.waitFor('[data-view=\"google-docs\"] .docs-grid', 20000);
for (let i = 0; i < 100 && grid.querySelectorAll('.card-name').length < 5; i++) await shot.sleep(100);
const names = [...grid.querySelectorAll('.card-name')].map((e) => e.textContent.trim()).sort();
if (names.join('|') !== 'Allotment lease.pdf|Budget|Community garden plan|Garden|Meeting minutes') throw new Error('the Drive grid: ' + names.join('|'));
await shot.sleep(300);
await shot.ready();"
shoot docs-pdf-preview "$(cat "$here/google_driver_prelude.js")
const grid = await shot.waitFor('[data-view=\"google-docs\"] .docs-grid', 20000);
let card = null;
for (let i = 0; i < 100 && !card; i++) {
  card = [...grid.querySelectorAll('.card-open')].find((b) => b.textContent.includes('Allotment lease.pdf'));
  if (!card) await shot.sleep(100);
}
if (!card) throw new Error('the Drive grid does not show the PDF');
card.click();
const page = await shot.waitFor('canvas[aria-label=\"Page 1 of 1\"]', 20000);
let dark = 0;
for (let i = 0; i < 100 && dark < 100; i++) {
  const px = page.getContext('2d').getImageData(0, 0, page.width, page.height).data;
  dark = 0;
  for (let j = 0; j < px.length; j += 4) if (px[j + 3] > 0 && px[j] < 100) dark++;
  if (dark < 100) await shot.sleep(100);
}
if (dark < 100) throw new Error('the PDF page was not drawn');
await shot.sleep(300);
if (violations.length) throw new Error('policy violations: ' + violations.join('; '));
await shot.ready();"
echo "window_google: ok"
