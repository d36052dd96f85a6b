// The iCloud CalDAV account through the test host against radicale, the
// credentials in the host's private credential store: not connected, a
// wrong password refused with the verify message, connected as the Apple
// ID, radicale's collections in the two listings, disconnected again; the
// password never reaches the host's log. Then events and reminders round
// trip through the operations, and a reminder list is kept in step with a
// checklist note of the vault.
//   node icloud.test.mjs <zedizedu-testhost>
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { startTestHost } from './testhost.mjs'
import { startRadicale } from './caldav.mjs'

const user = 'alice@example.com'
const password = 'app-pw-right-4711'
const wrong = 'app-pw-wrong-0815'
let radicale
let host

before(async () => {
  radicale = await startRadicale({ users: { [user]: password } })
  host = await startTestHost({ bin: process.argv[2], prefix: 'zz-icloud-', keyring: true, peers: { caldav: radicale.url }, vault: { 'Welcome.md': 'hello\n' } })
})

after(async () => {
  const codes = [await host?.close(), await radicale?.close()]
  assert.deepEqual(codes, [0, 0])
})

test('connect, list and disconnect an iCloud CalDAV account', async () => {
  assert.equal(await host.call('App', 'ICloudStatus'), false)
  assert.equal(await host.call('App', 'ICloudConnectedAppleID'), '')
  await assert.rejects(host.call('App', 'ICloudListCalendars'), /^Error: no iCloud account connected: /)

  await assert.rejects(host.call('App', 'ICloudConnect', user, wrong), (e) => {
    assert.match(e.message, /could not verify iCloud credentials: .*401/)
    assert.doesNotMatch(e.message, new RegExp(wrong))
    return true
  })
  assert.equal(await host.call('App', 'ICloudStatus'), false)

  assert.equal(await host.call('App', 'ICloudConnect', user, password), null)
  assert.equal(await host.call('App', 'ICloudStatus'), true)
  assert.equal(await host.call('App', 'ICloudConnectedAppleID'), user)

  await radicale.mkcalendar(user, `/${user}/events/`, 'Events', ['VEVENT'])
  await radicale.mkcalendar(user, `/${user}/groceries/`, 'Groceries & more', ['VTODO'])
  const byPath = (a, b) => a.path.localeCompare(b.path)
  assert.deepEqual((await host.call('App', 'ICloudListCalendars')).sort(byPath), [{ path: `/${user}/events/`, name: 'Events' }])
  assert.deepEqual((await host.call('App', 'ICloudListReminderLists')).sort(byPath), [{ path: `/${user}/groceries/`, name: 'Groceries & more' }])

  assert.equal(await host.call('App', 'ICloudDisconnect'), null)
  assert.equal(await host.call('App', 'ICloudStatus'), false)
  assert.equal(await host.call('App', 'ICloudConnectedAppleID'), '')

  const log = readFileSync(path.join(host.home, '.config', 'zariva-zedizedu', 'app.log'), 'utf8')
  for (const pw of [password, wrong]) assert.ok(!log.includes(pw), 'the log holds no password')
})

test('events and reminders through the operations, and a list synced with a note', async () => {
  assert.equal(await host.call('App', 'ICloudConnect', user, password), null)
  const cal = `/${user}/family/`
  await radicale.mkcalendar(user, cal, 'Family', ['VEVENT'])
  const made = await host.call('App', 'ICloudCreateEvent', cal, {
    path: '', uid: '', summary: 'Dinner', start: '2024-05-02T19:00:00+02:00', end: '2024-05-02T21:00:00+02:00',
  })
  assert.match(made.uid, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
  assert.equal(made.path, `${cal}${made.uid}.ics`)
  const week = await host.call('App', 'ICloudListEvents', cal, '2024-04-29T00:00:00+02:00', '2024-05-06T00:00:00+02:00')
  assert.equal(week.length, 1)
  assert.equal(week[0].summary, 'Dinner')
  assert.equal(week[0].start, '2024-05-02T17:00:00Z')
  const moved = await host.call('App', 'ICloudUpdateEvent', { ...week[0], summary: 'Dinner at Anna\'s', location: 'Anna\'s' })
  assert.notEqual(moved.etag, week[0].etag)
  await assert.rejects(host.call('App', 'ICloudUpdateEvent', week[0]), /remote calendar object changed since it was last read/)
  assert.equal((await host.call('App', 'ICloudListEvents', cal, '2024-04-29T00:00:00Z', '2024-05-06T00:00:00Z'))[0].location, "Anna's")
  await assert.rejects(host.call('App', 'ICloudListEvents', cal, '2024-04-29', '2024-05-06T00:00:00Z'), /^Error: invalid start time: /)
  assert.equal(await host.call('App', 'ICloudDeleteEvent', moved.path), null)
  assert.deepEqual(await host.call('App', 'ICloudListEvents', cal, '2024-04-29T00:00:00Z', '2024-05-06T00:00:00Z'), [])

  const list = `/${user}/shopping/`
  await radicale.mkcalendar(user, list, 'Groceries', ['VTODO'])
  const milk = await host.call('App', 'ICloudCreateReminder', list, { path: '', uid: '', title: 'Milk', completed: false })
  const bread = await host.call('App', 'ICloudCreateReminder', list, { path: '', uid: '', title: 'Bread', completed: false })
  const done = await host.call('App', 'ICloudCompleteReminder', bread)
  assert.equal(done.completed, true)
  assert.notEqual(done.etag, bread.etag)
  const listed = await host.call('App', 'ICloudListReminders', list)
  assert.deepEqual(listed.map((r) => [r.title, r.completed]).sort(), [['Bread', true], ['Milk', false]])

  assert.equal(await host.call('App', 'SetVaultPath', host.vaultDir), null)
  const result = await host.call('App', 'SyncHubSyncICloudCalDAVReminders', { listNameOrPath: 'Groceries', noteRelPath: 'Lists/Groceries.md' })
  assert.deepEqual(result, { listPath: list, listName: 'Groceries', created: 2, updated: 0, deleted: 0, skipped: 0 })
  const notePath = path.join(host.vaultDir, 'Lists', 'Groceries.md')
  const note = readFileSync(notePath, 'utf8')
  assert.match(note, /^# Groceries\n\n/)
  assert.match(note, /^- \[ \] Milk$/m)
  assert.match(note, /^- \[x\] Bread$/m)

  // A line ticked in the note reaches radicale at the next call.
  writeFileSync(notePath, note.replace('- [ ] Milk', '- [x] Milk'))
  const second = await host.call('App', 'SyncHubSyncICloudCalDAVReminders', { listNameOrPath: 'Groceries', noteRelPath: 'Lists/Groceries.md' })
  assert.equal(second.updated, 1)
  const object = await radicale.request(user, 'GET', milk.path)
  assert.match(object.text, /STATUS:COMPLETED/)
  assert.equal(await host.call('App', 'ICloudDeleteReminder', milk.path), null)
  await assert.rejects(host.call('App', 'ICloudDeleteReminder', list), /^Error: path must name a calendar object$/)
  assert.equal(await host.call('App', 'ICloudDisconnect'), null)
})
