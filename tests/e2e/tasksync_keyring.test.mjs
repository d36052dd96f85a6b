// Task-sync secrets in the OS credential store, looked at through
// secret-tool: a rejected token and a preview that fails after the token was
// stored leave nothing behind, and the token of a preview never confirmed is
// gone once the test host starts again on the same HOME. Runs under
// tests/support/with-keyring, whose store the hosts share with this process.
//   with-keyring node tasksync_keyring.test.mjs <zedizedu-testhost>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { startFakeTodoist, startTestHost } from './testhost.mjs'

const bin = process.argv[2]
process.env.ZEDIZEDU_TESTHOST ??= bin

// The connection ids holding a task-sync secret in the store (secret-tool
// prints the attributes on standard error; nothing found exits 1).
function storedAccounts() {
  const run = spawnSync('secret-tool', ['search', '--all', 'service', 'zariva-zedizedu-tasksync'], { encoding: 'utf8' })
  return [...run.stderr.matchAll(/^attribute\.account = (.*)$/gm)].map((m) => m[1]).sort()
}

test('no task-sync secret outlives a rejected, failed or abandoned preview', async () => {
  const home = mkdtempSync(path.join(tmpdir(), 'zz-tasksync-keyring-'))
  const todoist = await startFakeTodoist({ token: 'good-token' })
  try {
    const inbox = await todoist.addProject('Inbox', true)
    await todoist.addTask(inbox, { content: 'Water the plants' })
    const vault = path.join(home, 'Documents', 'zariva-notes')
    mkdirSync(vault, { recursive: true })
    writeFileSync(path.join(vault, 'a.md'), '- [ ] Book ferry [flag]\n')
    const cfg = path.join(home, '.config', 'zariva-zedizedu')
    mkdirSync(cfg, { recursive: true })
    writeFileSync(path.join(cfg, 'integrations.json'), JSON.stringify({ taskSync: { enabled: true, syncNoteChecklists: true } }))
    const options = { bin, home, keyring: 'shared', todoist, enforce: false }
    const before = storedAccounts()

    const first = await startTestHost(options)
    let abandoned
    try {
      assert.equal(await first.call('App', 'SetVaultPath', vault), null)
      const rejected = await first.envelope('App', 'TaskSyncConnectTodoistToken', ['bad-token'])
      assert.equal(rejected.ok, false)
      assert.doesNotMatch(rejected.e, /bad-token/)
      assert.deepEqual(storedAccounts(), before, 'a rejected token is never stored')

      // The token passes and is stored; the listing of tasks then fails.
      await todoist.fault({ route: 'tasks', status: 400 })
      const failed = await first.envelope('App', 'TaskSyncConnectTodoistToken', ['good-token'])
      assert.equal(failed.ok, false, JSON.stringify(failed))
      assert.doesNotMatch(failed.e, /good-token/)
      assert.deepEqual(storedAccounts(), before, 'the failed preview took its token back')

      abandoned = await first.call('App', 'TaskSyncConnectTodoistToken', 'good-token')
      assert.equal(abandoned.importCount, 1)
      assert.deepEqual(storedAccounts(), [...before, abandoned.connectionId].sort())
    } finally {
      assert.equal(await first.close(), 0)
    }

    const second = await startTestHost(options)
    try {
      assert.deepEqual(storedAccounts(), before, 'the abandoned preview\'s token is gone after the next start-up')
      // A confirmed connection keeps its token across a restart.
      assert.equal(await second.call('App', 'SetVaultPath', vault), null)
      const plan = await second.call('App', 'TaskSyncConnectTodoistToken', 'good-token')
      const run = await second.call('App', 'TaskSyncConfirmConnection', JSON.stringify({
        connectionId: plan.connectionId, provider: 'todoist', remoteListId: plan.remoteListId, remoteListTitle: plan.remoteListTitle, syncNoteChecklists: true,
      }))
      assert.deepEqual(run.errors ?? [], [])
      assert.deepEqual(storedAccounts(), [...before, plan.connectionId].sort())
    } finally {
      assert.equal(await second.close(), 0)
    }
    const third = await startTestHost(options)
    try {
      assert.equal(await third.call('App', 'SetVaultPath', vault), null)
      const run = await third.call('App', 'TaskSyncRunNow')
      assert.deepEqual(run.errors ?? [], [])
      const [conn] = (await third.call('App', 'TaskSyncStatus')).connections
      assert.ok(storedAccounts().includes(conn.id))
      assert.equal(await third.call('App', 'TaskSyncDisconnect', conn.id), null)
      assert.deepEqual(storedAccounts(), before)
    } finally {
      assert.equal(await third.close(), 0)
    }
  } finally {
    assert.equal(await todoist.close(), 0)
    rmSync(home, { recursive: true, force: true })
  }
})
