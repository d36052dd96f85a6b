// Durable reminders through the test host against the fake Google server,
// the token in a private credential store (run under with-keyring): a due
// reminder becomes a task in the default list and leaves the store; a
// reminder made in one host is listed by the next host on the same HOME.
//   with-keyring node reminders.test.mjs <zedizedu-testhost>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { playGoogleConsent, startTestHost, useTestHost } from './testhost.mjs'

const bin = process.argv[2]
const host = useTestHost({
  bin,
  prefix: 'zz-reminders-',
  keyring: 'shared',
  vault: { 'a.md': 'Some words.\n' },
  google: {
    user: { id: '7', email: 'ada@example.com', name: 'Ada' },
    taskLists: [{ id: 'inbox', title: 'My Tasks', tasks: [] }, { id: 'work', title: 'Work', tasks: [] }],
  },
})

const call = async (h, o, m, ...a) => {
  const env = await h.envelope(o, m, a)
  assert.equal(env.ok, true, `${m}: ${env.e}`)
  return env.r
}

const until = async (what, ok, ms) => {
  const end = Date.now() + ms
  for (;;) {
    const v = await what()
    if (ok(v)) return v
    if (Date.now() > end) return v
    await new Promise((r) => setTimeout(r, 200))
  }
}

test('a reminder whose time has passed is delivered to the default task list', async () => {
  await call(host, 'App', 'SetVaultPath', host.vaultDir)
  const connecting = host.call('GoogleAPI', 'GoogleConnect')
  await playGoogleConsent(host)
  await connecting
  const fireAt = new Date(Date.now() - 2000).toISOString()
  const made = await call(host, 'App', 'ReminderCreate', '  water the beds ', fireAt)
  assert.equal(made.text, 'water the beds')
  assert.equal(made.fireAt, fireAt.replace(/\.\d+Z$/, 'Z'))
  assert.deepEqual(await call(host, 'App', 'RemindersList'), [made])

  const state = await until(() => host.google.state(), (s) => s.taskLists[0].tasks.length > 0, 12_000)
  const [task] = state.taskLists[0].tasks
  assert.ok(task, 'no task within 12 s')
  assert.equal(task.title, 'water the beds')
  assert.match(task.notes, /^Reminder set in Zedizedu for \d\d:\d\d on [A-Z][a-z]{2}, [A-Z][a-z]{2} \d{1,2} \d{4}\.$/)
  assert.equal(task.due, `${fireAt.slice(0, 10)}T00:00:00.000Z`)
  assert.deepEqual(state.taskLists[1].tasks, [])
  assert.deepEqual(await until(() => call(host, 'App', 'RemindersList'), (l) => l.length === 0, 5000), [])
})

test('a stored reminder is listed by the next host on the same HOME', async () => {
  const home = mkdtempSync(join(tmpdir(), 'zz-reminders-home-'))
  try {
    const first = await startTestHost({ bin, home, vault: { 'b.md': 'More words.\n' }, echoLog: true })
    let made
    try {
      await call(first, 'App', 'SetVaultPath', first.vaultDir)
      made = await call(first, 'App', 'ReminderCreate', 'renew the passport', '2031-05-01T09:00:00+02:00')
    } finally {
      assert.equal(await first.close(), 0)
    }
    const second = await startTestHost({ bin, home, echoLog: true })
    try {
      await call(second, 'App', 'SetVaultPath', second.vaultDir)
      assert.deepEqual(await call(second, 'App', 'RemindersList'), [made])
      await call(second, 'App', 'ReminderCancel', made.id)
      assert.deepEqual(await call(second, 'App', 'RemindersList'), [])
    } finally {
      assert.equal(await second.close(), 0)
    }
  } finally {
    rmSync(home, { recursive: true, force: true })
  }
})
