// The work apps of the work connectors' panel against the real back end,
// the connectors' fake and the fake Google server: GitHub into a checklist
// note (after a rejected token), then Notion's database into a Google Tasks
// list, and Slack's posting switch, which asks first. CTest runs this file
// (tests/e2e/synchub.cmake).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { useTestHosts, violations } from './harness.mjs'
import { signInToGoogle } from '../../tests/e2e/testhost.mjs'

const githubToken = 'ghp_browser_work_apps_73'
const notionToken = 'secret_browser_work_apps_12'
const slackToken = 'xoxp-browser-work-apps-40'
const issue = (id, title) => ({ id, number: id, title, body: '', state: 'open', html_url: '', updated_at: '2026-12-01T00:00:00Z' })
const row = (id, title, done) => ({ object: 'page', id, properties: { Name: { type: 'title', title: [{ plain_text: title }] }, Done: { type: 'checkbox', checkbox: done } } })

const env = useTestHosts({
  keyring: true,
  google: { taskLists: [{ id: 'list-work', title: 'Work' }] },
  synchub: {
    github: { token: githubToken, issues: [issue(1, 'Fix the build'), issue(2, 'Write docs')] },
    slack: { token: slackToken, user: 'ada', team: 'Acme', user_id: 'U1', stars: [] },
    notion: { token: notionToken, bot: { id: 'bot', name: 'Notes bot' }, databases: [{ id: 'db-1', title: 'Roadmap', rows: [row('r1', 'Plan', false), row('r2', 'Ship', true)] }] },
  },
})

test('GitHub into a note, a Notion database into Google Tasks, and Slack posting, from the panel', async () => {
  const h = await env.host()
  const browser = env.browser
  const dir = path.join(h.home, '.config', 'zariva-zedizedu')
  mkdirSync(dir, { recursive: true })
  writeFileSync(path.join(dir, 'integrations.json'), JSON.stringify({ workConnectors: { enabled: true } }))
  const { page, context, problems } = await h.open(browser, { storage: { 'zariva-welcome-tour-completed': '2', 'zariva-synchub-starter-dismissed': '1' } })
  await page.locator('[data-testid="nav-sync"]').click()
  await page.locator('[data-app="work"]').getByRole('button', { name: 'Set up' }).click()
  const apps = page.getByRole('region', { name: 'Work apps' })
  const names = await apps.locator('[data-provider]').evaluateAll((rows) => rows.map((r) => r.getAttribute('aria-label')))
  assert.deepEqual(names, ['Todoist', 'Microsoft To Do', 'GitHub', 'Linear', 'Slack', 'Notion'])
  const github = apps.locator('[data-provider="github"]')

  // A token the service rejects: its words, verbatim.
  await h.synchub.script({ path: '/issues', status: 401, body: '{}' })
  await github.getByLabel('GitHub token').fill(githubToken)
  await github.getByRole('button', { name: 'Connect', exact: true }).click()
  await github.getByText('github authentication rejected (HTTP 401)').waitFor()

  await github.getByLabel('GitHub token').fill(githubToken)
  await github.getByRole('button', { name: 'Connect', exact: true }).click()
  await github.getByRole('button', { name: 'Disconnect' }).waitFor()
  await github.getByRole('textbox', { name: 'Checklist note' }).fill('Work/GitHub.md')
  await github.getByRole('button', { name: 'Sync to checklist' }).click()
  await github.getByText('Fetched 2 · 2 created · 0 updated').waitFor()
  assert.equal(readFileSync(path.join(h.vaultDir, 'Work', 'GitHub.md'), 'utf8'), '# github Tasks\n\n- [ ] Fix the build\n- [ ] Write docs\n')
  await github.getByRole('button', { name: 'Disconnect' }).click()
  await github.getByRole('button', { name: 'Connect', exact: true }).waitFor()

  // Notion's database into a Google Tasks list, once Google is connected.
  await signInToGoogle(h)
  await page.reload()
  await page.locator('[data-testid="nav-sync"]').click()
  const notion = page.getByRole('region', { name: 'Work apps' }).locator('[data-provider="notion"]')
  await notion.getByLabel('Notion token').fill(notionToken)
  await notion.getByRole('button', { name: 'Connect', exact: true }).click()
  await notion.getByText('Notes bot').waitFor()
  await notion.getByRole('textbox', { name: 'Database id, or page:id' }).fill('db-1')
  await notion.getByRole('combobox', { name: 'Destination' }).selectOption({ label: 'A Google Tasks list' })
  await notion.getByRole('textbox', { name: 'Google Tasks list' }).fill('work')
  await notion.getByRole('button', { name: 'Sync to checklist' }).click()
  await notion.getByText('Fetched 2 · 2 created · 0 updated').waitFor()
  const work = (await h.google.state()).taskLists.find((l) => l.id === 'list-work')
  assert.deepEqual(work.tasks.map((t) => [t.title, t.status]), [['Plan', 'needsAction'], ['Ship', 'completed']])

  // Slack's posting switch asks first; a cancel leaves it off.
  const slack = page.getByRole('region', { name: 'Work apps' }).locator('[data-provider="slack"]')
  await slack.getByLabel('Slack token').fill(slackToken)
  await slack.getByRole('button', { name: 'Connect', exact: true }).click()
  await slack.getByText('ada @ Acme').waitFor()
  const allow = slack.getByRole('switch', { name: 'Allow posting messages' })
  await allow.click()
  const ask = page.getByRole('dialog', { name: 'Allow posting to Slack?' })
  await ask.getByRole('button', { name: 'Cancel' }).click()
  assert.equal(await allow.isChecked(), false)
  await allow.click()
  await ask.getByRole('button', { name: 'OK' }).click()
  const slackStatus = async () => (await h.envelope('App', 'SyncHubSaaSListStatuses', [])).r.find((s) => s.provider === 'slack')
  for (let i = 0; i < 100 && !(await slackStatus()).allowPost; i++) await new Promise((r) => setTimeout(r, 100))
  assert.equal((await slackStatus()).allowPost, true, 'posting was allowed in the back end')
  assert.equal(await allow.isChecked(), true)

  assert.deepEqual(await violations(page), [])
  assert.deepEqual(problems, [])
  await context.close()
})
