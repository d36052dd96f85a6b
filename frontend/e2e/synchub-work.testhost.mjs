// The work connectors' panel of Automations & Sync against the real back
// end, the connectors' fake and the fake Google server: Jira Cloud into a
// checklist note (after a rejected token), and monday.com into a Google
// Tasks list. CTest runs this file (tests/e2e/synchub.cmake).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { launchChromium, startBrowserHost, violations } from './harness.mjs'
import { signInToGoogle } from '../../tests/e2e/testhost.mjs'

const jiraToken = 'ATATT-browser-jira-token-31'
const mondayToken = 'monday-browser-token-77'
const issue = (key, summary, done = false) => ({
  id: key, key, fields: { summary, updated: '2026-12-01T10:00:00.000+0000', status: { name: done ? 'Done' : 'To Do', statusCategory: { key: done ? 'done' : 'new' } } },
})

let browser
before(async () => {
  browser = await launchChromium()
})
after(async () => {
  await browser?.close()
})

test('Jira into a note and monday.com into Google Tasks, from the panel', async () => {
  const h = await startBrowserHost({
    keyring: true,
    google: { taskLists: [{ id: 'list-work', title: 'Work' }] },
    synchub: {
      jira: {
        accounts: [{ email: 'ann@example.com', apiToken: jiraToken, displayName: 'Ann Lee' }],
        projects: [{ id: '1', key: 'OPS', name: 'Operations' }, { id: '2', key: 'WEB', name: 'Website' }],
        issues: [issue('OPS-12', 'Renew certificate'), issue('OPS-9', 'Rotate keys', true), issue('WEB-4', 'Fix footer')],
      },
      monday: { token: mondayToken, me: { name: 'Mo', email: 'mo@example.com' }, boards: [{ id: '123', name: 'Errands', items: [{ id: '1', name: 'Milk', state: 'active', column_values: [] }] }] },
    },
  })
  try {
    const dir = path.join(h.home, '.config', 'zariva-zedizedu')
    mkdirSync(dir, { recursive: true })
    writeFileSync(path.join(dir, 'integrations.json'), JSON.stringify({ workConnectors: { enabled: true } }))
    const { page, context, problems } = await h.open(browser, { storage: { 'zariva-welcome-tour-completed': '2', 'zariva-synchub-starter-dismissed': '1' } })
    await page.locator('[data-testid="nav-sync"]').click()
    const panel = page.getByRole('region', { name: 'Work connectors' })
    await page.locator('[data-app="work"]').getByRole('button', { name: 'Set up' }).click()
    const jira = panel.locator('[data-connector="jira"]')

    // A token the service rejects: its words, verbatim.
    await h.synchub.script({ path: '/rest/api/3/myself', status: 401, body: '{}' })
    await jira.getByRole('textbox', { name: 'Jira site' }).fill('myteam.atlassian.net')
    await jira.getByRole('textbox', { name: 'E-mail' }).fill('ann@example.com')
    await jira.getByLabel('Jira Cloud API token').fill(jiraToken)
    await jira.getByRole('button', { name: 'Connect Jira Cloud' }).click()
    await jira.getByText('verify Jira Cloud account: jira authentication rejected (HTTP 401)').waitFor()

    await jira.getByLabel('Jira Cloud API token').fill(jiraToken)
    await jira.getByRole('button', { name: 'Connect Jira Cloud' }).click()
    await jira.getByText('Ann Lee · ann@example.com · myteam.atlassian.net').waitFor()
    await jira.getByRole('combobox', { name: 'Project' }).selectOption({ label: 'Operations (OPS)' })
    await jira.getByRole('textbox', { name: 'Checklist note' }).fill('Work/Jira.md')
    await jira.getByRole('button', { name: 'Save' }).click()
    await jira.getByText('Saved').waitFor()
    await jira.getByRole('button', { name: 'Sync now' }).click()
    await jira.getByText('Fetched 2 · 2 created · 0 updated').waitFor()
    await jira.getByText(/^Last sync /).waitFor()
    assert.equal(readFileSync(path.join(h.vaultDir, 'Work', 'Jira.md'), 'utf8'), '# Jira Issues\n\n- [ ] [OPS-12] Renew certificate\n- [x] [OPS-9] Rotate keys\n')

    // monday.com into a Google Tasks list, once Google is connected.
    await signInToGoogle(h)
    await page.reload()
    await page.locator('[data-testid="nav-sync"]').click()
    const monday = page.getByRole('region', { name: 'Work connectors' }).locator('[data-connector="monday"]')
    await monday.getByLabel('monday.com API token').fill(mondayToken)
    await monday.getByRole('button', { name: 'Connect monday.com' }).click()
    await monday.getByText('Mo · mo@example.com').waitFor()
    await monday.getByRole('combobox', { name: 'Destination' }).selectOption({ label: 'A Google Tasks list' })
    await monday.getByRole('textbox', { name: 'Google Tasks list' }).fill('work')
    await monday.getByRole('button', { name: 'Save' }).click()
    await monday.getByText('Saved').waitFor()
    await monday.getByRole('button', { name: 'Sync now' }).click()
    await monday.getByText('Fetched 1 · 1 created · 0 updated').waitFor()
    const work = (await h.google.state()).taskLists.find((l) => l.id === 'list-work')
    assert.deepEqual(work.tasks.map((t) => t.title), ['Milk'])

    await monday.getByRole('button', { name: 'Disconnect' }).click()
    await monday.getByRole('button', { name: 'Connect monday.com' }).waitFor()
    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  } finally {
    assert.equal(await h.close(), 0, 'the test host exits 0 on SIGTERM')
  }
})
