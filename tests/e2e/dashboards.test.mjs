// Dashboards through the test host over a fixture vault, with the fake
// Google server seeded with tasks and events: the digest seeded on first
// listing, the templates, creating and resolving every template, a board
// with one widget of every local kind and three Google ones, the in-place
// edits, the checklist tick and a proposal.
//   node dashboards.test.mjs <zedizedu-testhost>   (under with-keyring)
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { playGoogleConsent, useTestHost } from './testhost.mjs'

const pad = (n) => String(n).padStart(2, '0')
const now = new Date()
const today = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`
const at = (h) => new Date(now.getFullYear(), now.getMonth(), now.getDate(), h).toISOString()

const widget = (yaml) => '\n```widget\n' + yaml + '\n```\n'
const BOARD = '---\ntype: dashboard\ntitle: Everything\n---\n' + [
  'id: inline\ntype: table\ncolumns: [a]\nsource:\n  kind: inline\n  rows:\n    - a: 1',
  'id: notes\ntype: list\nsource:\n  kind: vault.notes\n  query: "tag:project"',
  'id: fields\ntype: chart\nsource:\n  kind: vault.fields\n  field: rating',
  'id: items\ntype: checklist\nsource:\n  kind: vault.checklist\n  show: items',
  'id: tags\ntype: table\ncolumns: [tag, count]\nsource:\n  kind: vault.tags',
  'id: metrics\ntype: gauge\nsource:\n  kind: vault.metrics\n  metric: checklist_completion_pct',
  'id: reminders\ntype: list\nsource:\n  kind: reminders',
  'id: health\ntype: table\ncolumns: [date, steps]\nsource:\n  kind: health.daily\n  range: 7d',
  'id: picture\ntype: image\npath: pic.gif\nalt: a pixel',
  'id: gtasks\ntype: tasks\nsource:\n  kind: google.tasks\n  show: open',
  'id: gcal\ntype: agenda\nsource:\n  kind: google.calendar',
  'id: gsheet\ntype: table\ncolumns: [item, amount]\nsource:\n  kind: google.sheets\n  spreadsheetId: budget-1\n  sheet: Q1 Data\n  range: A1:B3',
].map(widget).join('')

const host = useTestHost({
  bin: process.argv[2],
  prefix: 'zz-dashboards-',
  keyring: 'shared',
  vault: {
    'Boards/everything.md': BOARD,
    'Boards/pic.gif': Buffer.from('R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==', 'base64'),
    'Projects/alpha.md': '---\ntags: [project]\nrating: 4\n---\n- [ ] first step\n- [x] done step\n',
    [`Health/Sources/google_health/${today.slice(0, 4)}/${today}.md`]:
      `---\ntype: health-daily\ndate: ${today}\nsources: [google_health]\nmetrics:\n  steps: 4200\n---\n`,
  },
  google: {
    user: { id: '7', email: 'ada@example.com', name: 'Ada' },
    taskLists: [{ id: 'home', title: 'Home', tasks: [{ id: 't1', title: 'Water the plants', status: 'needsAction' }] }],
    calendars: [{
      id: 'primary', summary: 'Ada', primary: true,
      events: [{ id: 'e1', summary: 'Stand-up', start: { dateTime: at(9) }, end: { dateTime: at(10) } }],
    }],
    spreadsheets: [{
      spreadsheetId: 'budget-1', properties: { title: 'Budget' },
      sheets: [{ properties: { title: 'Q1 Data' }, values: [['item', 'amount'], ['Rent', '1200'], ['Food', 310.5], ['Left out', '1']] }],
    }],
  },
})

const call = (m, ...a) => host.envelope('App', m, a)
const ok = async (m, ...a) => {
  const env = await call(m, ...a)
  assert.equal(env.ok, true, `${m}: ${env.e}`)
  return env.r
}
const noInternalError = (result, what) => {
  for (const w of result.widgets) assert.ok(!/internal error/.test(w.error ?? ''), `${what} ${w.id}: ${w.error}`)
}

test('the list seeds the digest, templates are created and resolve', async () => {
  const vault = host.vaultDir
  assert.equal(await ok('SetVaultPath', vault), null)
  const list = await ok('DashboardsList')
  const digest = join(vault, 'Dashboards', 'Daily Digest.md')
  assert.deepEqual(list.map((d) => [d.path, d.title]), [[join(vault, 'Boards', 'everything.md'), 'Everything']],
    'a vault with a dashboard is not seeded')

  const templates = await ok('DashboardTemplates')
  assert.equal(templates.length, 11)
  assert.deepEqual(templates.map((t) => t.widgets), [9, 8, 4, 6, 6, 6, 4, 6, 5, 5, 3])

  const events = await host.listen()
  try {
    for (const t of templates) {
      const path = await ok('DashboardCreateFromTemplate', t.id, '')
      assert.ok(path.startsWith(join(vault, 'Dashboards') + '/'), path)
      assert.deepEqual(await events.next('dashboard-updated'), [path])
      noInternalError(await ok('DashboardResolve', path, 'open'), t.id)
    }
  } finally {
    events.close()
  }
  assert.equal(await ok('DashboardEnsureDailyDigest'), digest)
})

test('a fresh vault gets the digest seeded once', async () => {
  const fresh = join(host.home, 'Fresh vault')
  await import('node:fs').then((fs) => fs.mkdirSync(fresh))
  await host.queueDialogs(['Open vault'])
  assert.equal(await ok('SetVaultPath', fresh), null)
  const list = await ok('DashboardsList')
  assert.deepEqual(list.map((d) => [d.path, d.title]), [[join(fresh, 'Dashboards', 'Daily Digest.md'), 'Daily Digest']])
  assert.equal(readFileSync(join(fresh, '.zedizedu', 'dashboards-state.json'), 'utf8'), '{"dailyDigestSeeded":true}')
  assert.equal(await ok('SetVaultPath', host.vaultDir), null)
})

test('every widget of a board fills, Google ones once connected', async () => {
  const connecting = host.call('GoogleAPI', 'GoogleConnect')
  await playGoogleConsent(host)
  await connecting
  const board = join(host.vaultDir, 'Boards', 'everything.md')
  const result = await ok('DashboardResolve', board, 'manual')
  noInternalError(result, 'everything')
  const byId = Object.fromEntries(result.widgets.map((w) => [w.id, w]))
  for (const w of result.widgets) assert.equal(w.error ?? '', '', `${w.id}: ${w.error}`)
  assert.deepEqual(byId.inline.rows, [{ a: 1 }])
  assert.equal(byId.notes.rows.length, 1)
  assert.equal(byId.items.rows.length, 2)
  assert.match(byId.picture.rows[0].src, /^data:image\/gif;base64,/)
  assert.deepEqual(byId.gtasks.rows.map((r) => r.title), ['Water the plants'])
  assert.deepEqual(byId.gcal.rows.map((r) => r.title), ['Stand-up'])
  assert.deepEqual(byId.gsheet.rows, [{ item: 'Rent', amount: 1200 }, { item: 'Food', amount: 310.5 }])
  assert.equal(byId.health.encrypted, true)

  assert.deepEqual(await call('DashboardResolve', board, 'Manual'),
    { ok: false, e: 'resolve reason must be open, manual, timer or fs_event' })
})

test('edits, a tick and a proposal', async () => {
  const board = join(host.vaultDir, 'Boards', 'everything.md')
  const before = readFileSync(board, 'utf8')
  assert.equal(await ok('DashboardUpsertWidget', board,
    'id: count\ntype: stat\nsource:\n  kind: vault.notes\n  aggregate: count'), null)
  const resolved = await ok('DashboardResolve', board, 'fs_event')
  assert.equal(resolved.widgets.at(-1).id, 'count')
  assert.equal(resolved.widgets.at(-1).rows.length, 1)

  const text = (await ok('ReadFile', board))
  assert.equal(await ok('DashboardSetWidgetLayout', board, 'inline', 6, 2), null)
  const after = await ok('ReadFile', board)
  const start = text.indexOf('id: inline')
  assert.equal(after.slice(0, start), text.slice(0, start), 'before the block')
  assert.match(after.slice(start, after.indexOf('```', start)), /span: 6\nrows: 2\n/)
  assert.equal(after.slice(after.indexOf('id: notes')), text.slice(text.indexOf('id: notes')), 'after the block')
  assert.ok(before.length < after.length)

  const rows = (await ok('DashboardResolve', board, 'fs_event')).widgets.find((w) => w.id === 'items').rows
  const open = rows.find((r) => !r.done)
  const project = join(host.vaultDir, open.path)
  const old = readFileSync(project, 'utf8')
  assert.equal(open.hash, createHash('sha256').update(old).digest('hex'))
  const events = await host.listen()
  try {
    assert.equal(await ok('DashboardSetChecklistItem', open.path, open.hash, open.line, open.raw, true), null)
    assert.deepEqual(await events.next('dashboard-updated'), [''])
  } finally {
    events.close()
  }
  const ticked = readFileSync(project, 'utf8')
  assert.equal(ticked.length, old.length)
  assert.equal([...ticked].filter((c, i) => c !== old[i]).length, 1)

  const created = await ok('DashboardApplyProposal', '', '---\ntype: dashboard\ntitle: From chat\n---\n', '')
  assert.equal(created, join(host.vaultDir, 'Dashboards', 'From chat.md'))
})
