// A task-sync pass killed in the middle: 500 note tasks go to the Todoist
// fake, which takes 10 ms for each create; the test host is killed after
// 200 creates and started again on the same HOME. The next pass leaves the
// service with exactly 500 tasks, every note line with one marker, and a
// state file that loads. Runs under tests/support/with-keyring, whose
// credential store keeps the token across the two hosts.
//   with-keyring node tasksync_kill.test.mjs <zedizedu-testhost>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { startFakeTodoist, startTestHost } from './testhost.mjs'

const bin = process.argv[2]
process.env.ZEDIZEDU_TESTHOST ??= bin

test('a pass killed after 200 of 500 creates is mended by the next one', async () => {
  const home = mkdtempSync(path.join(tmpdir(), 'zz-tasksync-kill-'))
  const todoist = await startFakeTodoist({ token: 'good-token' })
  try {
    await todoist.addProject('Inbox', true)
    const vault = path.join(home, 'Documents', 'zariva-notes')
    mkdirSync(vault, { recursive: true })
    for (let n = 0; n < 50; n++) {
      const lines = Array.from({ length: 10 }, (_, i) => `- [ ] Task ${n * 10 + i} [flag]`)
      writeFileSync(path.join(vault, `note-${n}.md`), `# Note ${n}\n\n${lines.join('\n')}\n`)
    }
    const cfg = path.join(home, '.config', 'zariva-zedizedu')
    mkdirSync(cfg, { recursive: true })
    writeFileSync(path.join(cfg, 'integrations.json'), JSON.stringify({ taskSync: { enabled: true, syncNoteChecklists: true } }))
    const options = { bin, home, keyring: 'shared', todoist, enforce: false }

    const first = await startTestHost(options)
    assert.equal(await first.call('App', 'SetVaultPath', vault), null)
    const plan = await first.call('App', 'TaskSyncConnectTodoistToken', 'good-token')
    assert.equal(plan.pushCount, 500)
    await todoist.latency('create task', 10)
    const confirming = first.envelope('App', 'TaskSyncConfirmConnection', [JSON.stringify({
      connectionId: plan.connectionId, provider: 'todoist', remoteListId: plan.remoteListId, remoteListTitle: plan.remoteListTitle, syncNoteChecklists: true,
    })]).catch(() => null)
    while ((await todoist.count('create task')) < 200) await new Promise((r) => setTimeout(r, 5))
    await first.kill()
    await confirming
    const made = (await todoist.tasks()).length
    assert.ok(made >= 200 && made < 500, `${made} tasks when the host was killed`)

    await todoist.latency('create task', 0)
    const second = await startTestHost(options)
    try {
      assert.equal(await second.call('App', 'SetVaultPath', vault), null)
      const run = await second.call('App', 'TaskSyncRunNow')
      assert.deepEqual(run.errors ?? [], [])
      const tasks = await todoist.tasks()
      assert.equal(tasks.length, 500)
      assert.equal(new Set(tasks.map((t) => t.content)).size, 500)
      for (const f of readdirSync(vault).filter((f) => f.endsWith('.md'))) {
        for (const line of readFileSync(path.join(vault, f), 'utf8').split('\n').filter((l) => l.startsWith('- ['))) {
          assert.equal(line.match(/<!-- zariva:tsk_[0-9a-f]{32} -->/g)?.length, 1, `${f}: ${line}`)
        }
      }
      const status = await second.call('App', 'TaskSyncStatus')
      assert.equal(status.stateUnreadable, false)
      assert.equal(status.lastError, '')
      assert.equal((await second.call('App', 'TaskSyncListTasks')).length, 500)
    } finally {
      assert.equal(await second.close(), 0)
    }
  } finally {
    assert.equal(await todoist.close(), 0)
    rmSync(home, { recursive: true, force: true })
  }
})
