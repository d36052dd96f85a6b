// Calendar, Tasks and Automations & Sync → "iCloud reminder lists" with the
// docs provider iCloud, against the real back end and radicale: the week
// view shows a recurring event and its moved instance, an event made in the
// view is edited and deleted; Tasks lists, adds and completes reminders; the
// panel pairs a list with a note and syncs it. What the page did is checked
// in radicale through the host. CTest runs this file (tests/e2e/icloud.cmake).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { useTestHosts, violations } from './harness.mjs'
import { startRadicale } from '../../tests/e2e/caldav.mjs'

const user = 'alice@example.com'
const password = 'app-pw-right-4711'
const cal = `/${user}/family/`
const list = `/${user}/groceries/`
let radicale
before(async () => {
  radicale = await startRadicale({ users: { [user]: password } })
  await radicale.mkcalendar(user, cal, 'Family', ['VEVENT'])
  await radicale.mkcalendar(user, list, 'Groceries', ['VTODO'])
})
after(async () => assert.equal(await radicale?.close(), 0))

const hosts = useTestHosts({
  keyring: true,
  // Read when the host starts, once radicale serves.
  get peers() {
    return { caldav: radicale.url }
  },
})

// A daily stand-up from Monday 6 May 2024 whose Wednesday instance moved to
// the afternoon.
const standup = [
  'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Test//EN',
  'BEGIN:VEVENT', 'UID:standup-1', 'DTSTAMP:20240401T000000Z', 'DTSTART:20240506T090000Z', 'DTEND:20240506T091500Z',
  'RRULE:FREQ=DAILY;COUNT=5', 'SUMMARY:Standup', 'END:VEVENT',
  'BEGIN:VEVENT', 'UID:standup-1', 'DTSTAMP:20240401T000000Z', 'RECURRENCE-ID:20240508T090000Z',
  'DTSTART:20240508T140000Z', 'DTEND:20240508T141500Z', 'SUMMARY:Standup (moved)', 'END:VEVENT',
  'END:VCALENDAR', '',
].join('\r\n')

// A host connected to radicale (then `seed(h)`), and the page opened with
// the docs provider iCloud, in UTC, on Wednesday 8 May 2024.
async function open(vault = {}, seed = async () => {}) {
  const h = await hosts.host(vault)
  await h.call('App', 'SetVaultPath', h.vaultDir)
  assert.equal(await h.call('App', 'ICloudConnect', user, password), null)
  await seed(h)
  const opened = await h.open(hosts.browser, {
    timezoneId: 'UTC',
    clock: new Date('2024-05-08T07:00:00Z'),
    storage: { 'zariva-welcome-tour-completed': '2', 'zedizedu-docs-provider': 'icloud', 'zedizedu-meeting-reminders': 'off' },
  })
  return { h, ...opened }
}

const week = (h) => h.call('App', 'ICloudListEvents', cal, '2024-05-05T00:00:00Z', '2024-05-12T00:00:00Z')

test('Calendar: the week shows a recurring event and its moved instance; an event made here is edited, then deleted', async () => {
  const put = await radicale.request(user, 'PUT', `${cal}standup-1.ics`, { headers: { 'Content-Type': 'text/calendar' }, body: standup })
  assert.equal(put.status, 201)
  const { h, page, problems, context } = await open()
  await page.getByTestId('nav-calendar').click()
  const view = page.locator('[data-view="calendar"]')
  await view.getByRole('button', { name: /^Standup \(moved\)/ }).waitFor()
  await view.getByRole('button', { name: /^Standup\s*9:00/ }).waitFor()
  assert.equal(await view.getByRole('checkbox', { name: 'Family' }).isChecked(), true)

  await view.getByRole('button', { name: 'New event' }).click()
  const form = page.getByRole('dialog', { name: 'New event' })
  await form.getByRole('textbox', { name: 'Title' }).fill('Dentist')
  await form.getByLabel('Date').fill('2024-05-09')
  await form.getByLabel('Start time').fill('10:00')
  await form.getByLabel('End time').fill('10:30')
  await form.getByRole('button', { name: 'Save' }).click()
  await view.getByRole('button', { name: /^Dentist/ }).click()
  const made = (await week(h)).find((e) => e.summary === 'Dentist')
  assert.deepEqual([made.start, made.end], ['2024-05-09T10:00:00Z', '2024-05-09T10:30:00Z'])

  const details = view.getByRole('complementary', { name: 'Event details' })
  await details.getByRole('button', { name: 'Edit' }).click()
  const edit = page.getByRole('dialog', { name: 'Edit event' })
  assert.equal(await edit.getByRole('textbox', { name: 'Title' }).inputValue(), 'Dentist')
  await edit.getByRole('textbox', { name: 'Title' }).fill('Dentist check-up')
  await edit.getByRole('textbox', { name: 'Location' }).fill('Main Street 4')
  await edit.getByLabel('Start time').fill('11:00')
  await edit.getByLabel('End time').fill('11:45')
  await edit.getByRole('button', { name: 'Save' }).click()
  await view.getByRole('button', { name: /^Dentist check-up/ }).click()
  const edited = (await week(h)).find((e) => e.uid === made.uid)
  assert.deepEqual([edited.summary, edited.location, edited.start, edited.end], ['Dentist check-up', 'Main Street 4', '2024-05-09T11:00:00Z', '2024-05-09T11:45:00Z'])
  assert.notEqual(edited.etag, made.etag)

  await details.getByRole('button', { name: 'Delete Event' }).click()
  const confirm = page.getByTestId('dialog')
  assert.match(await confirm.textContent(), /“Dentist check-up”/)
  await confirm.getByTestId('dialog-ok').click()
  await page.waitForFunction(() => !document.querySelector('[data-view="calendar"]').innerText.includes('Dentist'))
  assert.deepEqual((await week(h)).map((e) => e.summary).sort(), ['Standup', 'Standup (moved)'])

  assert.deepEqual(await violations(page), [])
  assert.deepEqual(problems, [])
  await context.close()
})

test('Tasks: lists the reminders, adds one and completes one', async () => {
  const milk = (h) => h.call('App', 'ICloudCreateReminder', list, { path: '', uid: '', title: 'Milk', completed: false })
  const { h, page, problems, context } = await open({}, milk)
  await page.getByTestId('nav-tasks').click()
  const view = page.locator('[data-view="tasks"]')
  await view.getByText('Milk', { exact: true }).waitFor()
  await view.getByRole('textbox', { name: 'Add task' }).fill('Bread')
  await view.getByRole('textbox', { name: 'Add task' }).press('Enter')
  await view.getByRole('checkbox', { name: 'Complete Bread' }).waitFor()
  await view.getByRole('checkbox', { name: 'Complete Milk' }).check()
  await view.getByRole('button', { name: 'Completed (1)' }).waitFor()
  const listed = await h.call('App', 'ICloudListReminders', list)
  assert.deepEqual(listed.map((r) => [r.title, r.completed]).sort(), [['Bread', false], ['Milk', true]])
  for (const r of listed) await h.call('App', 'ICloudDeleteReminder', r.path)

  assert.deepEqual(await violations(page), [])
  assert.deepEqual(problems, [])
  await context.close()
})

test('Automations & Sync: an iCloud reminder list paired with a note syncs it', async () => {
  const apples = (h) => h.call('App', 'ICloudCreateReminder', list, { path: '', uid: '', title: 'Apples', completed: false })
  const { h, page, problems, context } = await open({ 'Lists/Groceries.md': '# Groceries\n\n- [ ] Eggs\n- [x] Flour\n' }, apples)
  await page.getByTestId('nav-sync').click()
  const panel = page.getByRole('region', { name: 'iCloud reminder lists' })
  await panel.getByText('No iCloud reminder list is paired yet.').waitFor()
  await panel.getByLabel('iCloud reminder list').selectOption({ label: 'Groceries' })
  await panel.getByLabel('Checklist note').fill('Lists/Groceries.md')
  await panel.getByRole('button', { name: 'Pair' }).click()
  await panel.getByRole('button', { name: 'Sync now' }).click()
  await panel.getByText('3 created · 0 updated · 0 deleted · 0 skipped').waitFor()
  const note = readFileSync(path.join(h.vaultDir, 'Lists', 'Groceries.md'), 'utf8')
  assert.match(note, /^- \[ \] Apples$/m)
  const reminders = await h.call('App', 'ICloudListReminders', list)
  assert.deepEqual(reminders.map((r) => [r.title, r.completed]).sort(), [['Apples', false], ['Eggs', false], ['Flour', true]])
  // The pair is kept in the page's storage for this vault.
  const stored = await page.evaluate((k) => localStorage.getItem(k), `zariva-icloud-reminder-pairs:${h.vaultDir}`)
  assert.equal(JSON.parse(stored)[0].noteRelPath, 'Lists/Groceries.md')
  for (const r of reminders) await h.call('App', 'ICloudDeleteReminder', r.path)

  assert.deepEqual(await violations(page), [])
  assert.deepEqual(problems, [])
  await context.close()
})
