// Apple Reminders through the test host: with --reminders fake (Reminders
// in memory) a note mapping keeps its note in step and a Google Tasks
// mapping syncs with the fake Google server, the token in a private
// credential store; without it this platform has no script runner.
//   with-keyring node macreminders.test.mjs <zedizedu-testhost>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { playGoogleConsent, startTestHost, useTestHost } from './testhost.mjs'

const bin = process.argv[2]
const host = useTestHost({
  bin,
  prefix: 'zz-macreminders-',
  keyring: 'shared',
  args: ['--reminders', 'fake'],
  vault: { 'Lists/.keep': '' },
  google: {
    user: { id: '7', email: 'ada@example.com', name: 'Ada' },
    taskLists: [{ id: 'inbox', title: 'My Tasks', tasks: [] }],
  },
})

const call = async (h, o, m, ...a) => {
  const env = await h.envelope(o, m, a)
  assert.equal(env.ok, true, `${m}: ${env.e}`)
  return env.r
}

test('a note mapping and a Google Tasks mapping, and the status of the pass', async () => {
  await call(host, 'App', 'SetVaultPath', host.vaultDir)
  assert.deepEqual(await call(host, 'App', 'GetMacRemindersLists'), ['Reminders'])
  assert.equal((await call(host, 'App', 'GetMacRemindersSyncStatus')).lastSyncAt, undefined)
  await call(host, 'App', 'PushToMacReminders', 'Reminders', 'Buy milk', '2026-03-01')

  const stored = await call(host, 'App', 'SaveMacRemindersListMappings', [
    { id: 'shop', appleListName: 'Reminders', targetKind: 'vault_note', noteRelPath: join(host.vaultDir, 'Lists', 'Shop.md'), enabled: true },
  ])
  assert.deepEqual(stored, [{ id: 'shop', appleListName: 'Reminders', targetKind: 'vault_note', noteRelPath: 'Lists/Shop.md', enabled: true }])
  await call(host, 'App', 'TriggerMacRemindersSync')
  assert.equal(readFileSync(join(host.vaultDir, 'Lists', 'Shop.md'), 'utf8'), '# Reminders\n\n- [ ] Buy milk\n')
  const status = await call(host, 'App', 'GetMacRemindersSyncStatus')
  assert.match(status.lastSyncAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/)
  assert.equal(status.lastError, '')
  assert.equal(status.paused, false)

  // Google Tasks, once Google is connected.
  const connecting = host.call('GoogleAPI', 'GoogleConnect')
  await playGoogleConsent(host)
  await connecting
  await call(host, 'App', 'SaveMacRemindersListMappings', [
    ...stored,
    { id: 'errands', appleListName: 'Reminders', targetKind: 'google_tasks', googleListTitle: 'Errands', enabled: true },
  ])
  await call(host, 'App', 'TriggerMacRemindersSync')
  const lists = (await host.google.state()).taskLists
  const errands = lists.find((l) => l.title === 'Errands')
  assert.ok(errands, `no Errands list in ${JSON.stringify(lists.map((l) => l.title))}`)
  assert.deepEqual(errands.tasks.map((t) => [t.title, t.due]), [['Buy milk', '2026-03-01T00:00:00.000Z']])
})

test('without the fake, this platform has no script runner', async () => {
  const plain = await startTestHost({ bin, prefix: 'zz-macreminders-plain-' })
  try {
    const env = await plain.envelope('App', 'GetMacRemindersLists', [])
    assert.equal(env.ok, false)
    assert.match(env.e, /osascript is not available on this platform/)
  } finally {
    assert.equal(await plain.close(), 0)
  }
})
