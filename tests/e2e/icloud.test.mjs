// The iCloud CalDAV account through the test host against radicale, the
// credentials in the host's private credential store: not connected, a
// wrong password refused with the verify message, connected as the Apple
// ID, radicale's collections in the two listings, disconnected again; the
// password never reaches the host's log.
//   node icloud.test.mjs <zedizedu-testhost>
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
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
  host = await startTestHost({ bin: process.argv[2], prefix: 'zz-icloud-', keyring: true, peers: { caldav: radicale.url } })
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
