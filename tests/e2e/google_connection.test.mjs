// The Google sign-in through the test host against the fake Google server,
// the token in a private credential store (run under with-keyring): the
// test plays the consenting browser; a second host on the same HOME and
// credential store sees the account; a disconnect ends it for both.
//   with-keyring node google_connection.test.mjs <zedizedu-testhost>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { playGoogleConsent, startFakeGoogle, startTestHost } from './testhost.mjs'

const bin = process.argv[2]

test('connect, a second host, disconnect', async () => {
  const google = await startFakeGoogle({ seed: { user: { id: '42', email: 'ada@example.com', name: 'Ada' } } })
  const first = await startTestHost({ bin, google, keyring: 'shared', echoLog: true })
  let second
  try {
    assert.equal(await first.call('GoogleAPI', 'GoogleAuthConfigured'), true)
    assert.equal(await first.call('GoogleAPI', 'GoogleAuthStatus'), false)
    const connecting = first.call('GoogleAPI', 'GoogleConnect')
    await playGoogleConsent(first)
    assert.equal(await connecting, null)
    assert.equal(await first.call('GoogleAPI', 'GoogleAuthStatus'), true)
    assert.deepEqual(await first.call('GoogleAPI', 'GoogleUserInfo'), { email: 'ada@example.com', name: 'Ada' })

    second = await startTestHost({ bin, google, home: first.home, keyring: 'shared', echoLog: true })
    assert.equal(await second.call('GoogleAPI', 'GoogleAuthStatus'), true)

    assert.equal(await second.call('GoogleAPI', 'GoogleDisconnect'), null)
    assert.equal(await second.call('GoogleAPI', 'GoogleAuthStatus'), false)
    assert.equal(await first.call('GoogleAPI', 'GoogleDisconnect'), null)
    assert.equal(await first.call('GoogleAPI', 'GoogleAuthStatus'), false)
    await assert.rejects(first.call('GoogleAPI', 'GoogleUserInfo'), /./)
  } finally {
    if (second) assert.equal(await second.close(), 0)
    assert.equal(await first.close(), 0)
    assert.equal(await google.close(), 0)
  }
})

test('the Tasks calls the views make answer the records they read', async () => {
  const seed = JSON.parse(readFileSync(new URL('./testdata/google_seed.json', import.meta.url), 'utf8'))
  const host = await startTestHost({ bin, google: seed, keyring: 'shared', echoLog: true })
  try {
    const connecting = host.call('GoogleAPI', 'GoogleConnect')
    await playGoogleConsent(host)
    await connecting
    assert.deepEqual(await host.call('GoogleAPI', 'GoogleTasksListLists'), [
      { id: 'list-home', title: 'Home' },
      { id: 'list-work', title: 'Work' },
    ])
    const tasks = await host.call('GoogleAPI', 'GoogleTasksListTasks', 'list-home')
    assert.deepEqual(tasks.map((t) => [t.id, t.title, t.status, t.due ?? '']), [
      ['t1', 'Book the boiler service', 'needsAction', '2026-11-20T00:00:00.000Z'],
      ['t2', 'Return the library books', 'needsAction', ''],
      ['t3', 'Order winter tyres', 'needsAction', '2026-11-14T00:00:00.000Z'],
      ['t4', 'Pay the council tax', 'completed', ''],
    ])
    const created = await host.call('GoogleAPI', 'GoogleTasksCreateTask', 'list-work', { title: 'Send the invoice' })
    assert.equal(created.title, 'Send the invoice')
    assert.equal(created.status, 'needsAction')
    const done = await host.call('GoogleAPI', 'GoogleTasksCompleteTask', 'list-work', created.id)
    assert.equal(done.status, 'completed')
    assert.deepEqual(await host.call('GoogleAPI', 'GoogleTasksListTasks', 'list-empty').catch((e) => e.message),
      'google tasks: task list not found (it was deleted, or belongs to another Google account); do not retry with this list id')
  } finally {
    assert.equal(await host.close(), 0)
  }
})
