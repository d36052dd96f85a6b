// The work-item connectors through the test host, against the connectors'
// fake and the fake Google server, the credentials in a private credential
// store: Jira into a checklist note, monday.com into Google Tasks, and the
// status snapshot the UI reads.
//   node synchub_workitems.test.mjs <zedizedu-testhost>
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { closeAll } from './processes.mjs'
import { signInToGoogle, startTestHost } from './testhost.mjs'

const bin = process.argv[2]
const jiraToken = 'ATATT-testhost-jira-token-0042'
const mondayToken = 'monday-testhost-token-9f1c'
let host

const issue = (key, summary, done = false) => ({
  id: key, key, fields: { summary, updated: '2026-12-01T10:00:00.000+0000', status: { name: done ? 'Done' : 'To Do', statusCategory: { key: done ? 'done' : 'new' } } },
})

before(async () => {
  host = await startTestHost({
    bin, prefix: 'zz-workitems-', enforce: false, keyring: true, vault: {},
    google: { taskLists: [{ id: 'list-work', title: 'Work' }] },
    synchub: {
      jira: {
        accounts: [{ email: 'ann@example.com', apiToken: jiraToken, displayName: 'Ann Lee' }],
        projects: [{ id: '1', key: 'OPS', name: 'Operations' }],
        issues: [issue('OPS-12', 'Renew certificate'), issue('OPS-9', 'Rotate keys', true), issue('WEB-4', 'Fix footer')],
      },
      monday: { token: mondayToken, me: { name: 'Mo', email: 'mo@example.com' }, boards: [{ id: '123', name: 'Errands', items: [{ id: '1', name: 'Milk', state: 'active', column_values: [] }, { id: '2', name: ' Bread ', state: 'active', column_values: [{ text: ' Done ' }] }] }] },
    },
  })
  const dir = path.join(host.home, '.config', 'zariva-zedizedu')
  mkdirSync(dir, { recursive: true })
  writeFileSync(path.join(dir, 'integrations.json'), JSON.stringify({ workConnectors: { enabled: true } }))
})
after(async () => {
  await closeAll({ host })
})

const call = (m, ...a) => host.envelope('App', m, a)
const ok = async (m, ...a) => {
  const env = await call(m, ...a)
  assert.equal(env.ok, true, `${m}: ${env.e}`)
  return env.r
}

test('Jira: connect, save a rule, sync: the note on disk is exact', async () => {
  assert.equal(await ok('SetVaultPath', host.vaultDir), null)
  const bad = await call('SyncHubJiraConnect', { siteDomain: 'myteam.atlassian.net', email: 'ann@example.com', apiToken: 'nope-token' })
  assert.equal(bad.e, 'verify Jira Cloud account: jira authentication rejected (HTTP 401)')
  const connected = await ok('SyncHubJiraConnect', { siteDomain: ' https://MyTeam.atlassian.net/ ', email: 'ann@example.com', apiToken: jiraToken })
  assert.deepEqual(connected, {
    connected: true, siteDomain: 'myteam.atlassian.net', email: 'ann@example.com', displayName: 'Ann Lee',
    rule: { enabled: false, sourceId: '', sourceLabel: '', targetKind: 'vault_note', googleListTitle: '', noteRelPath: 'Jira Tasks.md' },
    lastSyncAt: '', lastError: '',
  })
  assert.deepEqual(await ok('SyncHubJiraListProjects'), [{ id: '1', key: 'OPS', name: 'Operations' }])
  const rule = await ok('SyncHubJiraSaveRule', { enabled: true, sourceId: '', sourceLabel: 'All issues', targetKind: 'vault_note', googleListTitle: '', noteRelPath: 'Work\\Jira.md' })
  assert.equal(rule.noteRelPath, 'Work/Jira.md')
  assert.deepEqual(await ok('SyncHubJiraSyncNow'), { fetched: 3, created: 3, updated: 0 })
  assert.equal(readFileSync(path.join(host.vaultDir, 'Work', 'Jira.md'), 'utf8'),
    '# Jira Issues\n\n- [ ] [OPS-12] Renew certificate\n- [x] [OPS-9] Rotate keys\n- [ ] [WEB-4] Fix footer\n')
  assert.deepEqual(await ok('SyncHubJiraSyncNow'), { fetched: 3, created: 0, updated: 0 })
})

test('monday.com into Google Tasks: the fake Google server holds the tasks', async () => {
  const connected = await ok('SyncHubMondayConnect', `  ${mondayToken} `)
  assert.equal(connected.accountName, 'Mo')
  assert.deepEqual(await ok('SyncHubMondayListBoards'), [{ id: '123', name: 'Errands' }])
  await ok('SyncHubMondaySaveRule', { enabled: true, sourceId: '123', sourceLabel: 'Errands', targetKind: 'google_tasks', googleListTitle: ' work ', noteRelPath: '' })
  const refused = await call('SyncHubMondaySyncNow')
  assert.equal(refused.e, 'connect your Google account first to sync into Google Tasks')
  await signInToGoogle(host)
  assert.deepEqual(await ok('SyncHubMondaySyncNow'), { fetched: 2, created: 2, updated: 0 })
  const work = (await host.google.state()).taskLists.find((l) => l.id === 'list-work')
  assert.deepEqual(work.tasks.map((t) => [t.title, t.status]), [['Milk', 'needsAction'], ['Bread', 'completed']])
  assert.equal((await host.google.state()).taskLists.length, 1)
})

test('SyncHubGetStatus is what the UI reads, and holds no token', async () => {
  const s = await ok('SyncHubGetStatus')
  assert.deepEqual(Object.keys(s), ['deviceId', 'deviceName', 'platform', 'vaultOpen', 'googleConnected', 'icloudCalDavConnected',
    'workConnectorsEnabled', 'crossSuiteEnabled', 'webClipperEnabled', 'jira', 'monday'])
  assert.match(s.deviceId, /^dev_[0-9a-f]{12}$/)
  assert.equal(s.platform, 'linux')
  assert.equal(s.vaultOpen, true)
  assert.equal(s.googleConnected, true)
  assert.equal(s.workConnectorsEnabled, true)
  assert.deepEqual(Object.keys(s.jira), ['connected', 'siteDomain', 'email', 'displayName', 'rule', 'lastSyncAt', 'lastError'])
  assert.deepEqual(Object.keys(s.monday), ['connected', 'accountName', 'email', 'rule', 'lastSyncAt', 'lastError'])
  assert.equal(s.jira.connected, true)
  assert.match(s.jira.lastSyncAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/)
  assert.equal(s.monday.rule.googleListTitle, 'work')
  assert.equal(s.monday.lastError, '')
  const text = JSON.stringify(s)
  assert.ok(!text.includes(jiraToken) && !text.includes(mondayToken))
  assert.equal(await ok('SyncHubJiraDisconnect'), null)
  assert.equal(await ok('SyncHubJiraDisconnect'), null)
  assert.equal((await ok('SyncHubGetStatus')).jira.connected, false)
  const log = readFileSync(path.join(host.home, '.config', 'zariva-zedizedu', 'app.log'), 'utf8')
  assert.ok(!log.includes(jiraToken) && !log.includes(mondayToken))
})
