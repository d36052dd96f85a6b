// The tagged-note PDF export of Automations & Sync against the real back
// end: a tag and a paired folder are chosen, Export shows how many files
// were written and they are there; with the switch off the panel shows the
// back end's text. CTest runs this file (tests/e2e/folderbridges.cmake).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { launchChromium, startBrowserHost, violations } from './harness.mjs'

let browser
before(async () => {
  browser = await launchChromium()
})
after(async () => {
  await browser?.close()
})

test('export the notes of a tag into a paired folder; switched off, the panel says so', async () => {
  const h = await startBrowserHost({ vault: { 'Work/Plan.md': '#work plan\n', 'Work/Meeting.md': '- Work items\n', 'Home.md': '#home\n' } })
  try {
    const dir = path.join(h.home, '.config', 'zariva-zedizedu')
    mkdirSync(dir, { recursive: true })
    writeFileSync(path.join(dir, 'integrations.json'), JSON.stringify({ twoDriveSync: { enabled: true }, filesAutomation: { enabled: true } }))
    await h.call('App', 'SetVaultPath', h.vaultDir)
    const cloud = path.join(h.home, 'Dropbox', 'Exports')
    mkdirSync(cloud, { recursive: true })
    await h.queueDialogs([cloud])
    const pair = await h.call('App', 'SyncHubAddDrivePair', { provider: 'dropbox', exportMode: 'md', vaultSubfolder: 'Exported', direction: '' })

    const { page, context, problems } = await h.open(browser, { storage: { 'zariva-welcome-tour-completed': '2', 'zariva-synchub-starter-dismissed': '1' } })
    await page.locator('[data-testid="nav-sync"]').click()
    await page.locator('[data-app="inbox"]').getByRole('button', { name: 'Set up' }).click()
    const panel = page.getByRole('region', { name: 'Inbox folder and PDFs' })
    const destination = panel.getByRole('combobox', { name: 'Destination' })
    await destination.locator('option', { hasText: 'Exports' }).waitFor({ state: 'attached' })
    assert.deepEqual(await destination.locator('option').allInnerTexts(), ['Exports', 'Choose a folder…'])

    await panel.getByRole('textbox', { name: 'Tag' }).fill('#Work')
    await destination.selectOption(pair.id)
    await panel.getByRole('button', { name: 'Export' }).click()
    await panel.getByText('2 PDF files written').waitFor()
    const today = new Date().toISOString().slice(0, 10)
    assert.deepEqual(readdirSync(cloud).filter((f) => f.endsWith('.pdf')).sort(), [`${today}-meeting.pdf`, `${today}-plan.pdf`])

    await h.call('App', 'IntegrationsSet', JSON.stringify({ twoDriveSync: { enabled: true }, filesAutomation: { enabled: false } }))
    await panel.getByRole('button', { name: 'Export' }).click()
    await panel.getByRole('alert').getByText('this integration is turned off (Settings → Integrations)').waitFor()
    assert.equal(await panel.getByText('PDF files written').count(), 0)

    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  } finally {
    assert.equal(await h.close(), 0, 'the test host exits 0 on SIGTERM')
  }
})
