// Generated dashboards through the test host over a fixture vault, with the
// fake Google server: the data connections, dashboards created for a
// service and resolved, the dashboard ideas, and the health upgrade with the
// conversion of legacy health-log notes.
//   node dashboard_services.test.mjs <zedizedu-testhost>   (under with-keyring)
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { playGoogleConsent, useTestHost } from './testhost.mjs'

const pad = (n) => String(n).padStart(2, '0')
const now = new Date()
const today = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`
const at = (h) => new Date(now.getFullYear(), now.getMonth(), now.getDate(), h).toISOString()

const legacy = (date) => `---\ntype: health-log\nsource: apple-health\ndate: ${date}\n---\n# Health ${date}\n` +
  '- **Steps:** 8432 steps\n- **Sleep:** 420\n'

const vault = {
  'Inbox/todo.md': '---\ntags: [errand]\n---\n- [ ] milk\n- [ ] bread\n- [ ] eggs\n',
  'Private/hidden.md': '---\ntags: [hush]\nsecret_score: 3\n---\n',
  'Private/hidden2.md': '---\ntags: [hush]\nsecret_score: 4\n---\n',
  'Private/hidden3.md': '---\ntags: [hush]\nsecret_score: 5\n---\n',
  'Journal/old-health.md': legacy(today),
  'Journal/bad-health.md': legacy('2024-02-30'),
  'Boards/health.md': '---\ntitle: Health\ntype: dashboard\n---\n\n' +
    '```widget\nid: steps-sample\ntype: stat\ntitle: Steps (sample)\nspan: 4\nsource:\n  kind: inline\n  rows:\n' +
    '    - value: 1\n```\n\nMy own words.\n',
}
for (let i = 0; i < 5; i++) vault[`Projects/p${i}.md`] = `---\ntags: [errand]\nmood_score: ${i}\n---\nnote ${i}\n`

const host = useTestHost({
  bin: process.argv[2],
  prefix: 'zz-dashsvc-',
  keyring: 'shared',
  vault,
  google: {
    user: { id: '7', email: 'ada@example.com', name: 'Ada' },
    taskLists: [{ id: 'home', title: 'Home', tasks: [{ id: 't1', title: 'Water the plants', status: 'needsAction' }] }],
    calendars: [{
      id: 'primary', summary: 'Ada', primary: true,
      events: [{ id: 'e1', summary: 'Stand-up', start: { dateTime: at(9) }, end: { dateTime: at(10) } }],
    }],
  },
})

const call = (m, ...a) => host.envelope('App', m, a)
const ok = async (m, ...a) => {
  const env = await call(m, ...a)
  assert.equal(env.ok, true, `${m}: ${env.e}`)
  return env.r
}
const byId = (result) => Object.fromEntries(result.widgets.map((w) => [w.id, w]))
const flags = (list) => list.map((c) => `${c.id}=${c.available ? 'a' : '-'}${c.connected ? 'c' : '-'}`)

test('connections, service dashboards and ideas', async () => {
  assert.equal(await ok('SetVaultPath', host.vaultDir), null)
  const perms = await ok('PermissionsGet')
  await ok('PermissionsSet', { ...perms, aiExcludedFolders: ['Private'] })

  assert.deepEqual(flags(await ok('DashboardConnections')), ['vault.knowledge=ac', 'web-clipper=a-',
    'google.calendar=a-', 'google.tasks=a-', 'google.sheets=a-', 'apple.reminders=--', 'web.rss=a-'])

  const events = await host.listen()
  const created = {}
  try {
    for (const spec of [
      { service: 'vault.knowledge', queryFolder: 'Projects' },
      { service: 'web-clipper' },
      { service: 'web.rss', url: 'https://news.example.com/feed.xml' },
      { service: 'google.sheets', spreadsheet: 'https://docs.google.com/spreadsheets/d/budget-1/edit' },
      { service: 'google.calendar' },
      { service: 'google.tasks' },
    ]) {
      const path = await ok('DashboardCreateFromService', { spec })
      assert.ok(path.startsWith(join(host.vaultDir, 'Dashboards') + '/'), path)
      assert.deepEqual(await events.next('dashboard-updated'), [path])
      created[spec.service] = path
    }
  } finally {
    events.close()
  }
  assert.deepEqual(await call('DashboardCreateFromService', { spec: { service: 'nope' } }),
    { ok: false, e: 'unsupported dashboard service "nope"' })

  const vaultBoard = byId(await ok('DashboardResolve', created['vault.knowledge'], 'open'))
  assert.deepEqual(vaultBoard['note-count'].rows, [{ value: 5 }])
  assert.equal(vaultBoard['recent-notes'].rows.length, 5)
  assert.equal(byId(await ok('DashboardResolve', created['web.rss'], 'open'))['feed-count'].connectAction,
    'enable_web_sources')

  const ideas = async () => (await ok('DashboardSuggestions')).map((s) => s.id)
  assert.deepEqual(await ideas(), ['open-todos', 'tag-errand', 'folder-projects', 'field-mood-score', 'weekly-review'])
  for (const s of await ok('DashboardSuggestions')) assert.doesNotMatch(s.prompt, /hush|secret_score|Private/)

  const connecting = host.call('GoogleAPI', 'GoogleConnect')
  await playGoogleConsent(host)
  await connecting
  assert.deepEqual(flags(await ok('DashboardConnections')).slice(2, 5),
    ['google.calendar=ac', 'google.tasks=ac', 'google.sheets=ac'])
  const calendar = byId(await ok('DashboardResolve', created['google.calendar'], 'manual'))
  assert.deepEqual(calendar['today-agenda'].rows.map((r) => r.title), ['Stand-up'])
  assert.deepEqual(calendar['events-today-count'].rows, [{ value: 1 }])
  const tasks = byId(await ok('DashboardResolve', created['google.tasks'], 'manual'))
  assert.deepEqual(tasks['open-tasks'].rows.map((r) => r.title), ['Water the plants'])
  assert.deepEqual((await ideas()).slice(0, 2), ['open-todos', 'google-week'])
})

test('the health upgrade converts the legacy notes', async () => {
  const board = join(host.vaultDir, 'Boards', 'health.md')
  assert.deepEqual(await ok('DashboardHealthUpgradeStatus', board), { needsUpgrade: true, legacyImports: 2 })
  assert.deepEqual(await ok('DashboardUpgradeHealth', board, true), { dashboardUpdated: true, converted: 1, skipped: 1 })

  const day = readFileSync(join(host.vaultDir, 'Health', 'Sources', 'apple_health_export', today.slice(0, 4),
    `${today}.md`), 'utf8')
  assert.match(day, /^---\n/)
  assert.match(day, /steps: 8432/)
  assert.ok(existsSync(join(host.vaultDir, 'Health', 'Archive', 'health-log', 'old-health.md')))
  assert.ok(!existsSync(join(host.vaultDir, 'Journal', 'old-health.md')))
  assert.ok(existsSync(join(host.vaultDir, 'Journal', 'bad-health.md')))

  const text = readFileSync(board, 'utf8')
  assert.ok(text.endsWith('```\n\nMy own words.\n'), text)
  const resolved = byId(await ok('DashboardResolve', board, 'manual'))
  assert.equal(resolved['steps-sample'], undefined)
  const steps = resolved['steps-today']
  assert.equal(steps.error ?? '', '')
  assert.ok(steps.rows.some((r) => r.date === today && r.steps === 8432), JSON.stringify(steps.rows))

  assert.deepEqual(await ok('DashboardHealthUpgradeStatus', board), { needsUpgrade: false, legacyImports: 1 })
  assert.deepEqual(await ok('DashboardUpgradeHealth', board, false), { dashboardUpdated: false, converted: 0, skipped: 0 })
})
