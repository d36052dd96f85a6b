// A task-sync pass killed in the middle: 500 note tasks go to the Todoist
// fake, which takes 10 ms for each create; the test host is killed after
// 200 creates and started again on the same HOME. The next pass leaves the
// service with exactly 500 tasks, every note line with one marker, and a
// state file that loads. A pass killed while it writes ticks from the
// service into the notes leaves every note whole, with the edits typed
// before it. Runs under tests/support/with-keyring, whose credential store
// keeps the token across the hosts.
//   with-keyring node tasksync_kill.test.mjs <zedizedu-testhost>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { startFakeTodoist, startTestHost } from './testhost.mjs'

const bin = process.argv[2]
process.env.ZEDIZEDU_TESTHOST ??= bin

// 50 notes of 10 flagged task lines each, and the task-sync switch on.
function writeVault(home) {
  const vault = path.join(home, 'Documents', 'zariva-notes')
  mkdirSync(vault, { recursive: true })
  for (let n = 0; n < 50; n++) {
    const lines = Array.from({ length: 10 }, (_, i) => `- [ ] Task ${n * 10 + i} [flag]`)
    writeFileSync(path.join(vault, `note-${n}.md`), `# Note ${n}\n\n${lines.join('\n')}\n`)
  }
  const cfg = path.join(home, '.config', 'zariva-zedizedu')
  mkdirSync(cfg, { recursive: true })
  writeFileSync(path.join(cfg, 'integrations.json'), JSON.stringify({ taskSync: { enabled: true, syncNoteChecklists: true } }))
  return vault
}

test('a pass killed after 200 of 500 creates is mended by the next one', async () => {
  const home = mkdtempSync(path.join(tmpdir(), 'zz-tasksync-kill-'))
  const todoist = await startFakeTodoist({ token: 'good-token' })
  try {
    await todoist.addProject('Inbox', true)
    const vault = writeVault(home)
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

test('a pass killed while it writes into the notes leaves every note whole and keeps the edits typed before it', async () => {
  const home = mkdtempSync(path.join(tmpdir(), 'zz-tasksync-kill4-'))
  const todoist = await startFakeTodoist({ token: 'good-token' })
  try {
    await todoist.addProject('Inbox', true)
    const vault = writeVault(home)
    const options = { bin, home, keyring: 'shared', todoist, enforce: false }
    const notes = () => readdirSync(vault).filter((f) => f.endsWith('.md'))
    const read = (f) => readFileSync(path.join(vault, f), 'utf8')
    // A note is whole: its heading, the line typed into it, and its ten
    // task lines, each with one marker.
    const assertWhole = (f, ticked) => {
      const n = Number(f.match(/note-(\d+)/)[1])
      const text = read(f)
      assert.ok(text.startsWith(`# Note ${n}\n\n`), `${f}: ${text}`)
      assert.match(text, new RegExp(`^Typed before the run ${n}$`, 'm'), f)
      const lines = text.split('\n').filter((l) => l.startsWith('- ['))
      assert.equal(lines.length, 10, `${f}: ${text}`)
      for (const [i, line] of lines.entries()) {
        assert.match(line, new RegExp(`^- \\[[ x]\\] Task ${n * 10 + i} \\[flag\\] <!-- zariva:tsk_[0-9a-f]{32} -->$`), f)
        if (ticked) assert.ok(line.startsWith('- [x]'), `${f}: ${line}`)
      }
      return lines.filter((l) => l.startsWith('- [x]')).length
    }

    const first = await startTestHost(options)
    assert.equal(await first.call('App', 'SetVaultPath', vault), null)
    const plan = await first.call('App', 'TaskSyncConnectTodoistToken', 'good-token')
    const run = await first.call('App', 'TaskSyncConfirmConnection', JSON.stringify({
      connectionId: plan.connectionId, provider: 'todoist', remoteListId: plan.remoteListId, remoteListTitle: plan.remoteListTitle, syncNoteChecklists: true,
    }))
    assert.equal(run.created, 1000, JSON.stringify(run)) // 500 into the hub, 500 into the service
    // Every task ticked in the service, and a line typed into every note.
    for (const t of await todoist.tasks()) await todoist.closeTask(t.id)
    for (const f of notes()) writeFileSync(path.join(vault, f), read(f).replace(/\n\n/, `\n\nTyped before the run ${f.match(/\d+/)[0]}\n`))

    const passing = first.envelope('App', 'TaskSyncRunNow').catch(() => null)
    let ticked = 0
    for (let i = 0; i < 20000 && ticked === 0; i++) {
      ticked = notes().filter((f) => read(f).includes('- [x]')).length
      if (ticked === 0) await new Promise((r) => setTimeout(r, 1))
    }
    await first.kill()
    await passing
    assert.ok(ticked > 0, 'the pass reached the notes')
    const done = notes().reduce((sum, f) => sum + assertWhole(f, false), 0)
    assert.ok(done < 500, `the kill came after all ${done} lines were ticked`)
    assert.deepEqual(readdirSync(vault).filter((f) => !f.startsWith('.') && !/^note-\d+\.md$/.test(f)), [], 'no stray files')

    const second = await startTestHost(options)
    try {
      assert.equal(await second.call('App', 'SetVaultPath', vault), null)
      const again = await second.call('App', 'TaskSyncRunNow')
      assert.deepEqual(again.errors ?? [], [])
      for (const f of notes()) assertWhole(f, true)
      assert.equal(notes().length, 50)
      assert.equal((await todoist.tasks()).length, 500)
      assert.equal((await second.call('App', 'TaskSyncStatus')).stateUnreadable, false)
    } finally {
      assert.equal(await second.close(), 0)
    }
  } finally {
    assert.equal(await todoist.close(), 0)
    rmSync(home, { recursive: true, force: true })
  }
})
