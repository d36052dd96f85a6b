// Task-sync passes through the test host against the Todoist fake and the
// fake Google server, 2,000 tasks on each connection, timing TaskSyncRunNow
// as the UI calls it:
//   the first pass, creating 2,000 note tasks on each service  (goal ≤ 10 s)
//   a pass with nothing changed                                (goal ≤ 1 s)
//   a pass after 200 tasks changed in each service             (goal ≤ 2 s)
// the number of state saves of each pass (renames onto the state file),
// and the connections the first pass's requests to Todoist came over
// (goal ≤ 4).
// Prints one line per pass and exits 1 when a goal is missed.
//   node bench/tasksync_testhost_bench.mjs BUILD_DIR
import assert from 'node:assert/strict'
import { watch, mkdirSync, rmSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { playGoogleConsent, startFakeGoogle, startFakeTodoist, startTestHost } from '../tests/e2e/testhost.mjs'

const buildDir = path.resolve(process.argv[2] ?? 'build/release')
const bin = path.join(buildDir, 'bin', 'zedizedu-testhost')
process.env.ZEDIZEDU_TESTHOST = bin
const N = 2000
const CHANGED = 200
const NOTES = 20

const todoist = await startFakeTodoist({ token: 'bench-token' })
const google = await startFakeGoogle({
  bin: path.join(buildDir, 'bin', 'zedizedu-fake-google'),
  seed: { user: { id: '1', email: 'bench@example.com', name: 'Bench' }, taskLists: [{ id: 'list-bench', title: 'Bench', tasks: [] }] },
})
const host = await startTestHost({ bin, prefix: 'zz-tasksync-bench-', enforce: false, keyring: true, todoist, google, vault: { 'Start.md': '# Start\n' }, env: { TZ: 'UTC' } })
let failed = false
try {
  const cfg = path.join(host.home, '.config', 'zariva-zedizedu')
  mkdirSync(cfg, { recursive: true })
  writeFileSync(path.join(cfg, 'integrations.json'), JSON.stringify({ taskSync: { enabled: true, syncNoteChecklists: true, noteChecklistFilter: 'all' } }))
  assert.equal(await host.call('App', 'SetVaultPath', host.vaultDir), null)

  // Both connections, confirmed while the vault holds no task.
  const project = await todoist.addProject('Inbox', true)
  const plan = await host.call('App', 'TaskSyncConnectTodoistToken', 'bench-token')
  await host.call('App', 'TaskSyncConfirmConnection', JSON.stringify({
    connectionId: plan.connectionId, provider: 'todoist', remoteListId: project, remoteListTitle: 'Inbox', syncNoteChecklists: true,
  }))
  const consenting = host.call('GoogleAPI', 'GoogleConnect')
  await playGoogleConsent(host, 0)
  await consenting
  const gplan = await host.call('App', 'TaskSyncPreviewGoogleTasks')
  await host.call('App', 'TaskSyncConfirmConnection', JSON.stringify({
    connectionId: gplan.connectionId, provider: 'google_tasks', remoteListId: 'list-bench', remoteListTitle: 'Bench', syncNoteChecklists: true,
  }))

  for (let n = 0; n < NOTES; n++) {
    const per = N / NOTES
    const lines = Array.from({ length: per }, (_, i) => `- [ ] Bench task ${n * per + i} [due: 2027-0${1 + (i % 9)}-1${i % 10}]`)
    writeFileSync(path.join(host.vaultDir, `bench-${n}.md`), `# Bench ${n}\n\n${lines.join('\n')}\n`)
  }

  // Saves land as renames onto the state file.
  const stateDir = path.join(host.vaultDir, '.zedizedu', 'tasksync')
  let saves = 0
  const watcher = watch(stateDir, (event, name) => {
    if (event === 'rename' && name === 'state.json') saves++
  })
  const pass = async (label, goalMs) => {
    saves = 0
    const t0 = process.hrtime.bigint()
    const r = await host.call('App', 'TaskSyncRunNow')
    const ms = Number(process.hrtime.bigint() - t0) / 1e6
    await new Promise((resolve) => setTimeout(resolve, 100)) // the last watch events
    const ok = ms <= goalMs
    failed ||= !ok
    console.log(`${label.padEnd(44)} ${ms.toFixed(0).padStart(6)} ms  (goal ≤ ${goalMs} ms${ok ? '' : ', MISSED'})  state saves ${saves}  ` +
      `created ${r.created} updated ${r.updated} linked ${r.linked}${r.errors ? ` errors ${JSON.stringify(r.errors.slice(0, 3))}` : ''}`)
    return r
  }

  const connectedBefore = await todoist.connections() // the setup's own clients
  const first = await pass(`first pass, ${N} created on each service`, 10_000)
  assert.equal(first.created, 3 * N, JSON.stringify(first)) // the hub, Todoist, Google Tasks
  assert.equal((await todoist.tasks()).length, N)
  const connections = (await todoist.connections()) - connectedBefore
  const kept = connections <= 4
  failed ||= !kept
  console.log(`${'connections of the first pass to Todoist'.padEnd(44)} ${String(connections).padStart(6)}     (goal ≤ 4${kept ? '' : ', MISSED'})  requests ${(await todoist.count('create task'))} task creations`)
  await pass('pass with nothing changed', 1_000)

  // 200 tasks changed in Todoist, 200 others in Google Tasks.
  const tasks = await todoist.tasks()
  for (const t of tasks.slice(0, CHANGED)) await todoist.updateTask(t.id, { content: `${t.content} (todoist)` })
  const state = await google.state()
  const list = state.taskLists.find((l) => l.id === 'list-bench')
  assert.equal(list.tasks.length, N)
  const stamp = new Date().toISOString()
  for (const t of list.tasks.slice(N - CHANGED)) Object.assign(t, { title: `${t.title} (google)`, updated: stamp })
  await google.seed(state)
  const changed = await pass(`pass after ${CHANGED} changed in each service`, 2_000)
  assert.ok(changed.updated >= 2 * CHANGED, JSON.stringify(changed))
  watcher.close()
} finally {
  assert.equal(await host.close(), 0)
  assert.equal(await google.close(), 0)
  assert.equal(await todoist.close(), 0)
}
process.exit(failed ? 1 : 0)
