// The Dashboards view's list, new-dashboard panel and switcher, and the
// Health entry of Automations & Sync, in Chromium against the real back end
// over fresh vaults with the page policy enforced.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { launchChromium, startBrowserHost, violations } from './harness.mjs'

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..')
let browser
let fixtures = ''
before(async () => {
  browser = await launchChromium()
  fixtures = mkdtempSync(path.join(tmpdir(), 'zz-dashlist-fixtures-'))
  const made = spawnSync('/usr/bin/python3', [path.join(root, 'internal', 'synchub', 'applehealth', 'testdata', 'make_fixtures.py'), fixtures], { encoding: 'utf8' })
  assert.equal(made.status, 0, made.stderr)
  // The generated export's three days moved to end today, so that the
  // health dashboard's ranges (today, 7 days) take them in.
  const pad = (n) => String(n).padStart(2, '0')
  const day = (offset) => {
    const d = new Date()
    d.setDate(d.getDate() + offset)
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
  }
  const moved = readFileSync(path.join(fixtures, 'export.xml'), 'utf8')
    .replaceAll('2024-03-05', day(-2))
    .replaceAll('2024-03-06', day(-1))
    .replaceAll('2024-03-07', day(0))
    .replaceAll('2024-03-08', day(1))
  const zip = spawnSync(
    '/usr/bin/python3',
    ['-c', 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED).writestr("apple_health_export/export.xml", sys.stdin.read())', path.join(fixtures, 'recent.zip')],
    { input: moved, encoding: 'utf8' },
  )
  assert.equal(zip.status, 0, zip.stderr)
})
after(async () => {
  await browser?.close()
  rmSync(fixtures, { recursive: true, force: true })
})

/** A host over a fresh vault with the page open on `view`; `body` gets the page and helpers. */
async function withHost(vault, body) {
  const h = await startBrowserHost({ vault, enforce: true, env: { GOOGLE_HEALTH_OAUTH_CLIENT_ID: '', GOOGLE_HEALTH_OAUTH_CLIENT_SECRET: '' } })
  try {
    const call = async (m, ...a) => {
      const env = await h.envelope('App', m, a)
      assert.equal(env.ok, true, `${m}: ${env.e}`)
      return env.r
    }
    await call('SetVaultPath', h.vaultDir)
    const opened = await h.open(browser, { storage: { 'zariva-welcome-tour-completed': '2' } })
    await opened.eventsConnected
    const { page } = opened
    const nav = (id) => page.locator(`[data-testid="nav-${id}"]`).click()
    await body({ h, call, page, nav, view: page.locator('[data-view="dashboards"]') })
    assert.deepEqual(await violations(page), [])
    assert.deepEqual(opened.problems, [])
    await opened.context.close()
  } finally {
    assert.equal(await h.close(), 0, 'the test host exits 0 on SIGTERM')
  }
}

const heading = (view, name) => view.getByRole('heading', { level: 1, name, exact: true })

test('the list, templates, the switcher, live data and suggestions', async () => {
  await withHost({}, async ({ call, page, nav, view }) => {
    // A fresh vault lands on its seeded daily digest, alone: no tabs.
    await nav('dashboards')
    await heading(view, 'Daily Digest').waitFor()
    const switcher = view.getByRole('navigation', { name: 'Dashboards' })
    assert.equal(await switcher.getByRole('tab').count(), 0)

    await switcher.getByRole('button', { name: 'Dashboards', exact: true }).click()
    await heading(view, 'Dashboards').waitFor()
    await view.getByText('1 dashboard · Your notes, tasks and connected services at a glance.').waitFor()
    const yours = view.getByRole('region', { name: 'Your dashboards' })
    await yours.getByRole('button', { name: /^Daily Digest Updated / }).waitFor()

    // Two dashboards from templates: each opens once made.
    for (const [template, title] of [
      ['projects', 'Projects'],
      ['reading', 'Reading'],
    ]) {
      if (await heading(view, 'Dashboards').isHidden()) await switcher.getByRole('button', { name: 'Dashboards', exact: true }).click()
      await view.getByRole('button', { name: 'New dashboard', exact: true }).click()
      await heading(view, 'New dashboard').waitFor()
      await view.locator(`[data-template="${template}"]`).click()
      await heading(view, title).waitFor()
    }
    const listed = (await call('DashboardsList')).map((d) => d.title)
    assert.equal(listed.length, 3)

    // Three dashboards: the tabs and the stepper step between them.
    const tabs = switcher.getByRole('tab')
    assert.deepEqual(await tabs.allTextContents().then((t) => t.map((s) => s.trim())), listed)
    const selected = async () => (await switcher.getByRole('tab', { selected: true }).textContent()).trim()
    const at = listed.indexOf(await selected())
    await switcher.getByText(`${at + 1} / 3`).waitFor()
    await tabs.nth(at).focus()
    await page.keyboard.press('Home')
    await heading(view, listed[0]).waitFor()
    await switcher.getByText('1 / 3').waitFor()
    assert.equal(await switcher.getByRole('button', { name: 'Previous dashboard' }).isDisabled(), true)
    await page.keyboard.press('ArrowRight')
    await heading(view, listed[1]).waitFor()
    await switcher.getByText('2 / 3').waitFor()
    assert.equal(await tabs.nth(1).evaluate((el) => el === document.activeElement), true)
    await switcher.getByRole('button', { name: 'Next dashboard' }).click()
    await heading(view, listed[2]).waitFor()
    assert.equal(await switcher.getByRole('button', { name: 'Next dashboard' }).isDisabled(), true)

    // A live-data tile opens the wizard on its service; the made dashboard opens.
    await switcher.getByRole('button', { name: 'Dashboards', exact: true }).click()
    await view.getByRole('button', { name: 'New dashboard', exact: true }).click()
    const live = view.getByRole('region', { name: 'Start from live data' })
    await live.locator('[data-connection="vault.knowledge"]').getByText('Ready', { exact: true }).waitFor()
    await live.locator('[data-connection="vault.knowledge"]').click()
    const wizard = page.getByRole('dialog', { name: 'Add live data' })
    assert.equal(await wizard.getByRole('radio', { name: /Your notes/ }).isChecked(), true)
    await wizard.getByLabel('Dashboard title (optional)').fill('My notes board')
    await wizard.getByRole('button', { name: 'Create dashboard' }).click()
    await wizard.waitFor({ state: 'detached' })
    await heading(view, 'My notes board').waitFor()
    assert.ok((await call('DashboardsList')).some((d) => d.title === 'My notes board'))

    // A suggestion chip asks the assistant with its own prompt.
    await switcher.getByRole('button', { name: 'Dashboards', exact: true }).click()
    const suggestion = (await call('DashboardSuggestions'))[0]
    await view.getByRole('region', { name: 'Suggested for you' }).getByRole('button', { name: suggestion.title, exact: true }).click()
    await page.getByTestId('chat-messages').getByText(suggestion.prompt, { exact: true }).waitFor()
  })
})

test('a health card leads to the Health entry, whose Apple Health import fills it', async () => {
  await withHost({ 'Notes/a.md': 'hello\n' }, async ({ h, call, page, nav, view }) => {
    // The habits-and-health dashboard, made from the list before any health data.
    await nav('dashboards')
    await heading(view, 'Daily Digest').waitFor()
    await view.getByTestId('dashboards-back').click()
    await view.getByRole('button', { name: 'New dashboard', exact: true }).click()
    await view.locator('[data-template="habits-and-health"]').click()
    await heading(view, 'Habits and health').waitFor()
    const connect = view.getByRole('button', { name: 'Connect health data' })
    await connect.first().click()

    // Automations & Sync, at its Health entry.
    const sync = page.locator('[data-view="sync"]')
    await sync.locator('[data-app="health"].selected').waitFor()
    const health = sync.getByRole('region', { name: 'Health' })
    await health.getByText('Sign-in to Google Health is not set up in this build.').waitFor()
    assert.equal(await health.locator('[data-health="google"]').getByRole('button').count(), 0)

    const importButton = health.getByRole('button', { name: 'Import Apple Health export…' })
    const apple = health.locator('[data-health="apple"]')
    const healthDir = path.join(h.vaultDir, 'Health')

    // A cancelled dialog says nothing and writes nothing.
    await h.queueDialogs([''])
    await importButton.click()
    await page.waitForFunction(() => ![...document.querySelectorAll('button')].some((b) => b.textContent?.includes('Importing…')))
    assert.equal((await h.shownDialogs()).length, 1, 'the import asked for a file')
    assert.equal(await apple.getByRole('status').count(), 0)
    assert.equal(await apple.getByRole('alert').count(), 0)
    assert.equal(existsSync(healthDir), false)

    // A hostile export shows its title and the back end's text.
    await h.queueDialogs([path.join(fixtures, 'laughs.xml')])
    await importButton.click()
    const failure = apple.getByRole('alert')
    await failure.getByText('Could not import Apple Health archive').waitFor()
    assert.match(await failure.textContent(), /custom XML entities and DTD entity declarations are forbidden/)
    assert.equal(existsSync(healthDir), false)

    await h.queueDialogs([path.join(fixtures, 'recent.zip')])
    await importButton.click()
    await apple.getByRole('status').getByText('Imported 3 days into Health/Sources. Health data is never sent to the assistant.').waitFor()
    assert.equal(await apple.getByRole('alert').count(), 0)
    assert.equal((await h.shownDialogs()).at(-1).title, 'Choose Apple Health export.zip or export.xml')

    // Back on the dashboard its health cards read those days.
    await nav('dashboards')
    await heading(view, 'Habits and health').waitFor()
    await page.waitForFunction(() => ![...document.querySelectorAll('button')].some((b) => b.textContent?.trim() === 'Connect health data'))
    const made = (await call('DashboardsList')).find((d) => d.title === 'Habits and health')
    const rows = Object.fromEntries((await call('DashboardResolve', made.path, 'open')).widgets.map((w) => [w.id, w]))
    assert.equal(rows['steps-today'].rows.length, 1, 'today has a row')
    assert.ok(rows['workout-habit'].rows.length >= 3, 'the habit reads the three days')
    await view.locator('article[aria-label="Steps today"]').getByText(/\d/).first().waitFor()
  })
})
