// Task sync through the test host against the Todoist fake, the fake Google
// server and a temporary vault: connecting with a token, a separate list,
// the refusals, a quick add reaching the service, a task ticked in the
// service reaching the note line, Google Tasks before and after the
// sign-in, and the status of an unreadable state file.
//   node tasksync.test.mjs <zedizedu-testhost>
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { closeAll } from './processes.mjs'
import { playGoogleConsent, startFakeTodoist, startTestHost } from './testhost.mjs'

const bin = process.argv[2]
process.env.ZEDIZEDU_TESTHOST ??= bin
let todoist, host, inbox

// The integration switched on before the host starts.
function integrations(home) {
  const dir = path.join(home, '.config', 'zariva-zedizedu')
  mkdirSync(dir, { recursive: true })
  writeFileSync(path.join(dir, 'integrations.json'), JSON.stringify({ taskSync: { enabled: true, syncNoteChecklists: true } }))
}

before(async () => {
  todoist = await startFakeTodoist({ token: 'good-token' })
  inbox = await todoist.addProject('Inbox', true)
  host = await startTestHost({
    bin, prefix: 'zz-tasksync-', enforce: false, keyring: true, todoist,
    google: JSON.parse(readFileSync(new URL('./testdata/google_seed.json', import.meta.url), 'utf8')),
    vault: { 'Trips/Summer.md': '# Summer\n\n- [ ] Book ferry [due: 2024-06-01]\n' },
    env: { TZ: 'UTC' },
  })
  integrations(host.home)
})
after(async () => {
  await closeAll({ host, todoist })
})

const call = (m, ...a) => host.envelope('App', m, a)
const ok = async (m, ...a) => {
  const env = await call(m, ...a)
  assert.equal(env.ok, true, `${m}: ${env.e}`)
  return env.r
}
const refused = async (m, ...a) => {
  const env = await call(m, ...a)
  assert.equal(env.ok, false, `${m} should fail`)
  return env.e
}
const note = () => readFileSync(path.join(host.vaultDir, 'Trips', 'Summer.md'), 'utf8')

test('status before anything: empty lists, never null', async () => {
  assert.equal(await ok('SetVaultPath', host.vaultDir), null)
  const s = await ok('TaskSyncStatus')
  assert.equal(s.enabled, true)
  assert.deepEqual(s.connections, [])
  assert.deepEqual(s.notices, [])
  assert.equal(s.stateRelPath, '.zedizedu/tasksync/state.json')
})

test('Todoist: a rejected token, the preview, the refusals and a separate list', async () => {
  const bad = await refused('TaskSyncConnectTodoistToken', 'bad-token')
  assert.doesNotMatch(bad, /bad-token/)
  await todoist.addTask(inbox, { content: 'book ferry' })
  await todoist.addTask(inbox, { content: 'From the app' })
  const plan = await ok('TaskSyncConnectTodoistToken', 'good-token')
  assert.equal(plan.provider, 'todoist')
  assert.equal(plan.remoteListId, inbox)
  assert.deepEqual([plan.linkedCount, plan.importCount, plan.pushCount], [0, 2, 1])
  assert.equal(await refused('TaskSyncConfirmConnection', JSON.stringify({ connectionId: plan.connectionId, provider: 'todoist', remoteListId: '' })), 'remoteListId is required')

  const own = await todoist.addProject('Zarovarazuvu')
  const run = await ok('TaskSyncConfirmConnection', JSON.stringify({
    connectionId: plan.connectionId, provider: 'todoist', accountLabel: 'Todoist', remoteListId: '', remoteListTitle: '', createSeparateList: true, syncNoteChecklists: true,
  }))
  assert.equal(run.created, 2, JSON.stringify(run))
  assert.equal((await todoist.projects()).filter((p) => p.name === 'Zarovarazuvu').length, 1)
  const s = await ok('TaskSyncStatus')
  assert.equal(s.connections.length, 1)
  assert.equal(s.connections[0].remoteListId, own)
  assert.notEqual(s.lastSyncAt, '')
  // The note line went out and came back with its marker.
  assert.match(note(), /- \[ \] Book ferry \[due: 2024-06-01\] <!-- zariva:tsk_[0-9a-f]{32} -->/)
})

test('Google Tasks: refused before the sign-in, then preview and confirm', async () => {
  assert.equal(await refused('TaskSyncPreviewGoogleTasks'), 'connect your Google account first in Settings -> Google')
  const before = (await host.openedUrls()).length
  const connecting = host.call('GoogleAPI', 'GoogleConnect')
  await playGoogleConsent(host, before)
  await connecting
  const plan = await ok('TaskSyncPreviewGoogleTasks')
  assert.equal(plan.provider, 'google_tasks')
  assert.equal(plan.accountLabel, 'Google Account')
  assert.ok(plan.availableLists.some((l) => l.id === 'list-home'), JSON.stringify(plan))
  const run = await ok('TaskSyncConfirmConnection', JSON.stringify({
    connectionId: plan.connectionId, provider: 'google_tasks', accountLabel: 'Google Account', remoteListId: 'list-home', remoteListTitle: 'Home', syncNoteChecklists: true,
  }))
  assert.deepEqual(run.errors ?? [], [])
  const home = (await host.google.state()).taskLists.find((l) => l.id === 'list-home')
  assert.ok(home.tasks.some((t) => t.title === 'Book ferry' && t.status === 'needsAction'), JSON.stringify(home.tasks))
  const s = await ok('TaskSyncStatus')
  assert.deepEqual(s.connections.map((c) => c.provider), ['todoist', 'google_tasks'])
  assert.equal(s.googleReady, true)
})

test('two-way: a quick add reaches the services, a task ticked in Todoist ticks the note line and Google Tasks', async () => {
  await ok('TaskSyncQuickAdd', 'call the plumber !high')
  for (let i = 0; i < 100 && !(await todoist.tasks()).some((t) => t.content === 'call the plumber'); i++) {
    await new Promise((r) => setTimeout(r, 50))
  }
  assert.ok((await todoist.tasks()).some((t) => t.content === 'call the plumber'), 'the background pass sends the task')

  const ferry = (await todoist.tasks()).find((t) => t.content === 'Book ferry')
  assert.ok(ferry, JSON.stringify(await todoist.tasks()))
  await todoist.closeTask(ferry.id)
  let run
  for (let i = 0; i < 50; i++) {
    const env = await call('TaskSyncRunNow')
    if (env.ok) { run = env.r; break }
    assert.equal(env.e, 'a task sync pass is already in progress')
    await new Promise((r) => setTimeout(r, 100))
  }
  assert.ok(run)
  assert.match(note(), /- \[x\] Book ferry/)
  const home = (await host.google.state()).taskLists.find((l) => l.id === 'list-home')
  assert.equal(home.tasks.find((t) => t.title === 'Book ferry').status, 'completed')
  assert.ok(home.tasks.some((t) => t.title === 'call the plumber'))
  const listed = await ok('TaskSyncListTasks')
  assert.equal(listed.find((t) => t.title === 'Book ferry').completed, true)
  assert.deepEqual(listed.find((t) => t.title === 'call the plumber').syncedProviders, ['google_tasks', 'todoist'])
})

test('one field changed in the note and in Todoist: Todoist\'s value wins and the run reports the conflict', async () => {
  const ferry = (await todoist.tasks()).find((t) => t.content === 'Book ferry')
  writeFileSync(path.join(host.vaultDir, 'Trips', 'Summer.md'), note().replace('Book ferry', 'Book the ferry'))
  await todoist.updateTask(ferry.id, { content: 'Book ferry to Naxos' })
  const run = await ok('TaskSyncRunNow')
  assert.deepEqual(run.errors ?? [], [])
  assert.equal(run.conflicts?.length, 1, JSON.stringify(run))
  const [c] = run.conflicts
  assert.deepEqual([c.provider, c.field, c.keptValue, c.supersededText], ['todoist', 'title', 'Book ferry to Naxos', 'Book the ferry'])
  assert.match(c.taskId, /^tsk_[0-9a-f]{32}$/)
  assert.notEqual(c.recordedAt, '')
  assert.match(note(), /- \[x\] Book ferry to Naxos \[due: 2024-06-01\] <!-- zariva:/)
  const home = (await host.google.state()).taskLists.find((l) => l.id === 'list-home')
  assert.ok(home.tasks.some((t) => t.title === 'Book ferry to Naxos'), JSON.stringify(home.tasks))
  assert.equal((await ok('TaskSyncRunNow')).conflicts, undefined)
})

test('disconnect, and an unreadable state file shows before any pass', async () => {
  for (const c of (await ok('TaskSyncStatus')).connections) assert.equal(await ok('TaskSyncDisconnect', c.id), null)
  assert.deepEqual((await ok('TaskSyncStatus')).connections, [])
  writeFileSync(path.join(host.vaultDir, '.zedizedu', 'tasksync', 'state.json'), '{not json')
  const s = await ok('TaskSyncStatus')
  assert.equal(s.stateUnreadable, true)
  assert.match(s.lastError, /task sync state file is unreadable/)
  assert.deepEqual(s.connections, [])
  assert.match(await refused('TaskSyncListTasks'), /task sync state file is unreadable/)
})
