// The guided setup of the Integrations tab against the real back end and
// the connectors' fake, with a Dropbox client folder in HOME: the
// preflight's items, "cloud_mirror" set up with Dropbox (its report, and the
// new pair in the Cloud-folder block), "work_tasks" set up twice (the second
// report enables its recipe again and turns nothing on), and every
// integration card opening its own real block with no stand-in text.
// CTest runs this file (tests/e2e/synchub.cmake).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { useTestHosts, violations } from './harness.mjs'

const githubToken = 'ghp_browser_guided_setup_88'

const env = useTestHosts({
  keyring: true,
  synchub: { github: { token: githubToken, issues: [{ id: 5, number: 5, title: 'Review the setup', body: '', state: 'open', html_url: '', updated_at: '2026-12-01T00:00:00Z' }] } },
})

test('the guided setup pairs Dropbox, reports twice, and every card opens its own block', async () => {
  const h = await env.host()
  mkdirSync(path.join(h.home, 'Dropbox', 'Team'), { recursive: true })
  writeFileSync(path.join(h.home, 'Dropbox', 'Team', 'agenda.md'), 'from Dropbox\n')
  const { page, context, problems } = await h.open(env.browser, { storage: { 'zariva-welcome-tour-completed': '2' } })
  await page.locator('[data-testid="nav-sync"]').click()
  await page.getByRole('button', { name: 'Start guided setup' }).click()

  const setup = page.getByRole('region', { name: 'Guided setup' })
  const drives = setup.locator('[data-item="drives"]')
  await drives.getByText('Ready').waitFor()
  await drives.getByText('Found Dropbox').waitFor()
  assert.equal(await setup.locator('[data-item="reminders"] .state').textContent(), 'Do it by hand')
  assert.equal(await setup.locator('[data-item="jira"] .state').textContent(), 'Sign in')
  assert.equal(await setup.locator('[data-item]').count(), 11)

  // The cloud mirror with Dropbox, into a folder of its own.
  const mirror = setup.locator('[data-set="cloud_mirror"]')
  await mirror.getByRole('button', { name: 'Set up' }).click()
  const form = mirror.getByRole('form', { name: 'Cloud mirror options' })
  await form.getByRole('combobox', { name: 'Cloud provider' }).selectOption({ label: 'Dropbox' })
  await form.getByRole('textbox', { name: 'Cloud folder' }).fill('Team')
  await form.getByRole('button', { name: 'Set up' }).click()
  const report = setup.getByRole('region', { name: 'Setup report' })
  await report.getByText('Paired Shared Docs/ with dropbox (Team)').waitFor()
  await report.getByText('Turned on Cloud folders').waitFor()
  await report.getByText('Completed initial folder mirror sync').waitFor()
  await mirror.getByText('Already set up').waitFor()
  const pairing = page.getByRole('region', { name: 'Cloud-folder pairing' })
  await pairing.getByText('Team', { exact: true }).waitFor()
  await pairing.getByText('Shared Docs', { exact: false }).first().waitFor()

  // Work tasks, twice: the second time nothing is turned on again.
  const work = setup.locator('[data-set="work_tasks"]')
  await work.getByRole('button', { name: 'Set up' }).click()
  await work.getByRole('form', { name: 'Work Tasks options' }).getByRole('button', { name: 'Set up' }).click()
  await report.getByText('Turned on Work apps').waitFor()
  await work.getByRole('form', { name: 'Work Tasks options' }).getByRole('button', { name: 'Set up' }).click()
  await report.getByText('Enabled recipe "Assigned Jira issues to Work Tasks"').waitFor()
  await page.waitForFunction(() => !document.querySelector('[aria-label="Setup report"]')?.textContent?.includes('Turned on'))
  const nextLink = report.getByRole('button', { name: 'Open Work connectors' })
  await nextLink.waitFor()
  await nextLink.click()
  await page.getByRole('region', { name: 'Work connectors' }).waitFor()

  // Every card opens its own block, and nothing in the view stands in.
  const cards = [
    ['cloud-folders', 'Cloud-folder pairing'],
    ['apple-reminders', 'Apple Reminders lists'],
    ['inbox', 'Inbox folder and PDFs'],
    ['notes-import', 'Note imports'],
    ['work', 'Work connectors'],
    ['smart-home', 'Smart home'],
  ]
  for (const [app, region] of cards) {
    await page.locator(`[data-app="${app}"]`).getByRole('button', { name: 'Set up' }).click()
    await page.getByRole('region', { name: region }).first().waitFor()
  }
  const text = await page.locator('[data-view="sync"]').innerText()
  assert.doesNotMatch(text, /unavailable in this session|is unavailable/)
  await page.locator('[data-app="ai-tools"]').getByRole('button', { name: 'Set up' }).click()
  assert.equal(await page.getByRole('tab', { selected: true }).textContent(), 'AI tools')
  assert.doesNotMatch(await page.locator('[data-view="sync"]').innerText(), /unavailable/)
  await page.getByRole('tab', { name: 'Integrations' }).click()
  await page.locator('[data-app="web-clipper"]').getByRole('button', { name: 'Set up' }).click()
  await page.getByRole('region', { name: 'Web clipper pairing' }).waitFor()
  assert.doesNotMatch(await page.locator('body').innerText(), /unavailable in this session/)

  assert.deepEqual(await violations(page), [])
  assert.deepEqual(problems, [])
  await context.close()
})
