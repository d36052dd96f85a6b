// The work apps through the test host, against the connectors' fake, the
// tokens in a private credential store: connect GitHub and Slack, the six
// statuses in order, GitHub into a checklist note, and Slack's posting
// switch turned off by a connect without the flag.
//   node synchub_workapps.test.mjs <zedizedu-testhost>
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { closeAll } from './processes.mjs'
import { startTestHost } from './testhost.mjs'

const bin = process.argv[2]
const githubToken = 'ghp_testhost_work_apps_51'
const slackToken = 'xoxp-testhost-work-apps-8c'
let host

const issue = (id, title, state = 'open') => ({ id, number: id, title, body: '', state, html_url: `https://github.com/o/r/issues/${id}`, updated_at: '2026-12-01T00:00:00Z' })

before(async () => {
  host = await startTestHost({
    bin, prefix: 'zz-workapps-', enforce: false, keyring: true, vault: {},
    synchub: {
      github: { token: githubToken, issues: [issue(7, 'Fix the build'), issue(8, 'Old bug', 'closed')] },
      slack: { token: slackToken, user: 'ada', team: 'Acme', user_id: 'U1', stars: [] },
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

test('connect GitHub and Slack, list six, sync GitHub into a note', async () => {
  assert.equal(await ok('SetVaultPath', host.vaultDir), null)
  const bad = await call('SyncHubSaaSConnect', { provider: 'github', accessToken: 'ghp_wrong', allowPost: false })
  assert.equal(bad.e, 'github authentication rejected (HTTP 401)')
  assert.deepEqual(await ok('SyncHubSaaSConnect', { provider: ' GitHub ', accessToken: ` ${githubToken} `, allowPost: true }),
    { provider: 'github', connected: true, accountId: 'github', accountName: 'GitHub' })
  assert.deepEqual(await ok('SyncHubSaaSConnect', { provider: 'slack', accessToken: slackToken, allowPost: false }),
    { provider: 'slack', connected: true, accountId: 'U1', accountName: 'ada @ Acme' })

  const statuses = await ok('SyncHubSaaSListStatuses')
  assert.deepEqual(statuses.map((s) => s.provider), ['todoist', 'mstodo', 'github', 'linear', 'slack', 'notion'])
  assert.deepEqual(statuses.filter((s) => s.connected).map((s) => s.provider), ['github', 'slack'])
  assert.ok(!JSON.stringify(statuses).includes(githubToken), 'no token in a status')

  const req = { provider: 'github', containerId: '', targetKind: 'vault_note', googleListTitle: '', noteRelPath: 'Work Tasks.md' }
  assert.deepEqual(await ok('SyncHubSaaSSyncToChecklist', req), { fetched: 2, created: 2, updated: 0 })
  assert.equal(readFileSync(path.join(host.vaultDir, 'Work Tasks.md'), 'utf8'), '# github Tasks\n\n- [ ] Fix the build\n- [x] Old bug\n')
  assert.deepEqual(await ok('SyncHubSaaSSyncToChecklist', req), { fetched: 2, created: 0, updated: 0 })
})

test('Slack posting: switched on, then off again by a connect without the flag', async () => {
  assert.equal(await ok('SyncHubSaaSSetSlackAllowPost', true), null)
  let slack = (await ok('SyncHubSaaSListStatuses')).find((s) => s.provider === 'slack')
  assert.equal(slack.allowPost, true)
  await ok('SyncHubSaaSConnect', { provider: 'slack', accessToken: slackToken })
  slack = (await ok('SyncHubSaaSListStatuses')).find((s) => s.provider === 'slack')
  assert.equal(slack.allowPost, undefined, 'posting is off')
  assert.equal(slack.connected, true)
})

test('turned off: the list and disconnect answer, the rest is refused', async () => {
  const dir = path.join(host.home, '.config', 'zariva-zedizedu')
  writeFileSync(path.join(dir, 'integrations.json'), JSON.stringify({ workConnectors: { enabled: false } }))
  const off = 'this integration is turned off (Settings → Integrations)'
  assert.equal((await call('SyncHubSaaSConnect', { provider: 'linear', accessToken: 'x' })).e, off)
  assert.equal((await call('SyncHubSaaSSetSlackAllowPost', false)).e, off)
  assert.equal((await call('SyncHubSaaSSyncToChecklist', { provider: 'github', containerId: '', targetKind: 'vault_note', googleListTitle: '', noteRelPath: 'Work Tasks.md' })).e, off)
  assert.equal(await ok('SyncHubSaaSDisconnect', ' GITHUB '), null)
  assert.equal(await ok('SyncHubSaaSDisconnect', 'github'), null, 'twice is fine')
  const statuses = await ok('SyncHubSaaSListStatuses')
  assert.deepEqual(statuses.filter((s) => s.connected).map((s) => s.provider), ['slack'])
})
