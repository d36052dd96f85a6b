// The widget editor and the live data wizard in Chromium against the real
// back end over a fixture vault and the fake Google server: widgets added
// and edited through the dialogs land in the dashboard note, the back end's
// refusals show in the dialog, and the wizard lists the fake's calendars and
// task lists. CTest runs this file under with-keyring (tests/e2e/CMakeLists.txt).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { launchChromium, startBrowserHost, violations } from './harness.mjs'
import { signInToGoogle } from '../../tests/e2e/testhost.mjs'

const board = `---
title: Board
type: dashboard
dashboard:
  columns: 12
---

\`\`\`widget
id: stat
type: stat
title: Open tasks
source:
  kind: vault.checklist
  show: open
\`\`\`

\`\`\`widget
id: edits
type: chart
title: Edits
span: 6
chart: bar
showLegend: true
threshold: 4
source:
  kind: vault.metrics
  metric: notes_modified_daily
  range: 14d
\`\`\`

\`\`\`widget
id: google-tasks
type: tasks
title: Errands
source:
  kind: google.tasks
\`\`\`
`
const vault = { 'Dashboards/Board.md': board, 'Plan.md': '- [ ] write\n' }
const google = {
  user: { id: '7', email: 'ada@example.com', name: 'Ada' },
  taskLists: [{ id: 'home', title: 'Home', tasks: [] }, { id: 'work', title: 'Work', tasks: [] }],
  calendars: [{ id: 'ada@example.com', summary: 'Ada', primary: true, events: [] }, { id: 'team', summary: 'Team', events: [] }],
}

let browser
before(async () => (browser = await launchChromium()))
after(() => browser?.close())

async function withHost(body) {
  const h = await startBrowserHost({ google, vault, keyring: 'shared' })
  try {
    const call = async (object, m, ...a) => {
      const env = await h.envelope(object, m, a)
      assert.equal(env.ok, true, `${m}: ${env.e}`)
      return env.r
    }
    await call('App', 'SetVaultPath', h.vaultDir)
    const opened = await h.open(browser, { storage: { 'zariva-welcome-tour-completed': '2' } })
    await opened.eventsConnected
    await opened.page.locator('[data-testid="nav-dashboards"]').click()
    await opened.page.locator('[data-view="dashboards"]').getByRole('button', { name: /^Board Updated/ }).click()
    const view = opened.page.getByTestId('dashboard-page')
    await view.locator('article[aria-label="Edits"]').waitFor()
    const boardPath = path.join(h.vaultDir, 'Dashboards', 'Board.md')
    const widgets = async () => (await call('App', 'DashboardResolve', boardPath, 'open')).dashboard.widgets
    // The page's Add menu, and a card's own menu.
    const add = async (item) => {
      await view.getByRole('button', { name: 'Add', exact: true }).click()
      await opened.page.getByRole('menuitem', { name: item, exact: true }).click()
    }
    const cardMenu = async (label, item) => {
      await view.getByRole('button', { name: `Options for ${label}` }).click()
      await opened.page.getByRole('menuitem', { name: item, exact: true }).click()
    }
    await body({ h, call, ...opened, view, boardPath, widgets, add, cardMenu })
    assert.deepEqual(await violations(opened.page), [])
    assert.deepEqual(opened.problems, [])
    await opened.context.close()
  } finally {
    await h.call('GoogleAPI', 'GoogleDisconnect').catch(() => {})
    assert.equal(await h.close(), 0, 'the test host exits 0 on SIGTERM')
  }
}

test('the widget editor adds, refuses and edits widgets', async () => {
  await withHost(async ({ page, boardPath, widgets, add, cardMenu }) => {
    const dialog = page.getByRole('dialog')
    // A new stat beside "stat" becomes stat-2, and the back end resolves it.
    await add('Widget')
    await dialog.getByRole('button', { name: /Big number/ }).click()
    assert.equal(await dialog.getByLabel('Widget ID', { exact: true }).inputValue(), 'stat-2')
    await dialog.getByLabel('Title', { exact: true }).fill('Done tasks')
    await dialog.getByRole('button', { name: 'Add widget' }).click()
    await dialog.waitFor({ state: 'detached' })
    const added = (await widgets()).find((w) => w.id === 'stat-2')
    assert.deepEqual({ title: added.title, source: added.source }, { title: 'Done tasks', source: { kind: 'vault.checklist', show: 'open' } })

    // A text widget holding a fenced code block is written so that the back end takes it.
    await add('Widget')
    await dialog.getByRole('button', { name: /Text note/ }).click()
    const markdown = 'Run it:\n```sh\nmake test\n```'
    await dialog.getByLabel(/^Text \*/).fill(markdown)
    await dialog.getByRole('button', { name: 'Add widget' }).click()
    await dialog.waitFor({ state: 'detached' })
    assert.equal((await widgets()).find((w) => w.id === 'text').props.markdown, markdown)
    assert.match(readFileSync(boardPath, 'utf8'), /markdown: \|4-\n {4}Run it:\n {4}```sh\n/)

    // The back end's refusal keeps the dialog open with what was typed.
    await add('Widget')
    await dialog.getByRole('button', { name: /Links/ }).click()
    await dialog.getByRole('button', { name: 'Add links' }).click()
    await dialog.getByLabel('Links 1 Label').fill('Files')
    await dialog.getByLabel('Links 1 Web address').fill('ftp://files.example.com')
    await dialog.getByRole('button', { name: 'Add widget' }).click()
    await dialog.getByRole('alert').getByText(/invalid widget/).waitFor()
    assert.equal(await dialog.getByLabel('Links 1 Web address').inputValue(), 'ftp://files.example.com')
    await dialog.getByRole('button', { name: 'Cancel' }).click()
    await dialog.waitFor({ state: 'detached' })
    assert.equal((await widgets()).some((w) => w.id === 'links'), false)

    // Editing the chart keeps its props; switching the kind and back keeps what was typed.
    await cardMenu('Edits', 'Edit')
    await dialog.getByRole('heading', { name: 'Edit “Edits”' }).waitFor()
    assert.equal(await dialog.getByLabel('Widget ID', { exact: true }).getAttribute('readonly'), '')
    assert.equal(await dialog.getByLabel(/^Chart/).inputValue(), 'bar')
    assert.equal(await dialog.getByLabel(/^Reference line/).inputValue(), '4')
    await dialog.getByLabel(/^Unit/).fill('notes')
    const kind = dialog.getByLabel('Source', { exact: true })
    await kind.selectOption('vault.notes')
    await dialog.getByLabel(/^Search/).fill('tag:work')
    await kind.selectOption('vault.metrics')
    assert.equal(await dialog.getByLabel(/^Time range/).inputValue(), '14d')
    await dialog.getByRole('button', { name: 'Save' }).click()
    await dialog.waitFor({ state: 'detached' })
    const chart = (await widgets()).find((w) => w.id === 'edits')
    assert.deepEqual(chart.props, { chart: 'bar', showLegend: true, threshold: 4, unit: 'notes' })
    assert.deepEqual(chart.source, { kind: 'vault.metrics', metric: 'notes_modified_daily', range: '14d' })
    assert.equal(chart.span, 6)
  })
})

test('the live data wizard adds Google and web widgets to a dashboard', async () => {
  await withHost(async ({ h, call, page, boardPath, widgets, add }) => {
    await signInToGoogle(h)
    const dialog = page.getByRole('dialog', { name: 'Add live data' })

    // The fake's task lists fill the choice; a second Google Tasks widget gets its own id.
    await add('Live data')
    await dialog.getByRole('radio', { name: /Google Tasks/ }).click()
    await dialog.getByRole('combobox', { name: 'Google Task list', exact: true }).selectOption('work')
    assert.deepEqual(await dialog.getByRole('combobox', { name: 'Google Task list', exact: true }).locator('option').allTextContents(), ['Home', 'Work'])
    await dialog.getByRole('button', { name: 'Add to dashboard' }).click()
    await dialog.waitFor({ state: 'detached' })
    const tasks = (await widgets()).find((w) => w.id === 'google-tasks-2')
    assert.deepEqual({ title: tasks.title, source: tasks.source }, { title: 'Work', source: { kind: 'google.tasks', list: 'work', show: 'open', limit: 20 } })

    // The calendars, the primary one first picked.
    await add('Live data')
    await dialog.getByRole('radio', { name: /Google Calendar/ }).click()
    await dialog.getByLabel('Calendar', { exact: true }).locator('option').first().waitFor({ state: 'attached' })
    assert.deepEqual(await dialog.getByLabel('Calendar', { exact: true }).locator('option').allTextContents(), ['Ada (Primary)', 'Team'])
    assert.equal(await dialog.getByLabel('Calendar', { exact: true }).inputValue(), 'ada@example.com')

    // Web sources off: the submit says how to turn them on; on, the host lands in allowHosts.
    await call('App', 'IntegrationsSet', JSON.stringify({ ...JSON.parse(await call('App', 'IntegrationsGet')), dashboardWebSources: { enabled: false } }))
    await dialog.getByRole('button', { name: 'Cancel' }).click()
    await add('Live data')
    await dialog.getByRole('radio', { name: /Web feeds/ }).click()
    await dialog.getByText('Live web sources are turned off').waitFor()
    await dialog.getByLabel('HTTPS URL *').fill('https://news.example.com/rss')
    await dialog.getByRole('button', { name: 'Add to dashboard' }).click()
    await dialog.getByRole('alert').getByText('Turn on Live Web Sources first using “Enable web sources” above.').waitFor()
    await dialog.getByRole('button', { name: 'Enable web sources' }).click()
    await dialog.getByText('Live web sources are turned off').waitFor({ state: 'detached' })
    await dialog.getByText(/Nothing is fetched until you approve/).waitFor()
    await dialog.getByRole('button', { name: 'Add to dashboard' }).click()
    await dialog.waitFor({ state: 'detached' })
    const feed = (await widgets()).find((w) => w.id === 'web-feed')
    assert.deepEqual({ title: feed.title, source: feed.source }, { title: 'Feed (news.example.com)', source: { kind: 'web.rss', url: 'https://news.example.com/rss', limit: 15 } })
    assert.deepEqual((await call('App', 'DashboardResolve', boardPath, 'open')).dashboard.allowHosts, ['news.example.com'])
    assert.equal(JSON.parse(await call('App', 'IntegrationsGet')).dashboardWebSources.enabled, true)

    // Without a Reminders client the service cannot be chosen; a new vault dashboard lands under Dashboards.
    await page.getByTestId('dashboards-back').click()
    const list = page.locator('[data-view="dashboards"]')
    await list.getByRole('button', { name: 'New dashboard', exact: true }).click()
    await list.locator('[data-connection="vault.knowledge"]').click()
    const reminders = dialog.getByRole('radio', { name: /Apple Reminders/ })
    await reminders.getByText('Unavailable', { exact: true }).waitFor()
    assert.equal(await reminders.isDisabled(), true)
    await dialog.getByLabel('Folder filter (optional)').fill('Projects')
    await dialog.getByLabel('Dashboard title (optional)').fill('Project notes')
    await dialog.getByRole('button', { name: 'Create dashboard' }).click()
    await dialog.waitFor({ state: 'detached' })
    const made = (await call('App', 'DashboardsList')).find((d) => d.title === 'Project notes')
    assert.equal(path.dirname(made.path), path.join(h.vaultDir, 'Dashboards'))
    await page.getByRole('heading', { level: 1, name: 'Project notes' }).waitFor()
  })
})
