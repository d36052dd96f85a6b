// The watched inbox folders of Automations & Sync against the real back
// end: a folder picked through the (scripted) native dialog is added,
// "Scan now" shows how many notes were imported, "Remove" asks first; with
// the switch off the list is empty and adding shows the back end's text.
// CTest runs this file (tests/e2e/folderbridges.cmake).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { launchChromium, startBrowserHost, violations } from './harness.mjs'

let browser
before(async () => {
  browser = await launchChromium()
})
after(async () => {
  await browser?.close()
})

test('add a picked inbox folder, scan it, remove it; switched off, the panel says so', async () => {
  const h = await startBrowserHost({})
  try {
    const dir = path.join(h.home, '.config', 'zariva-zedizedu')
    mkdirSync(dir, { recursive: true })
    writeFileSync(path.join(dir, 'integrations.json'), JSON.stringify({ filesAutomation: { enabled: true } }))
    await h.call('App', 'SetVaultPath', h.vaultDir)
    const scans = path.join(h.home, 'Scans')
    mkdirSync(path.join(scans, 'sub'), { recursive: true })
    writeFileSync(path.join(scans, 'Receipt.md'), '# Receipt\n42\n')
    writeFileSync(path.join(scans, 'todo.txt'), 'call the bank\n')
    writeFileSync(path.join(scans, 'photo.jpg'), 'not a note')

    const { page, context, problems } = await h.open(browser, { storage: { 'zariva-welcome-tour-completed': '2', 'zariva-synchub-starter-dismissed': '1' } })
    await page.locator('[data-testid="nav-sync"]').click()
    await page.locator('[data-app="inbox"]').getByRole('button', { name: 'Set up' }).click()
    const panel = page.getByRole('group', { name: 'Inbox folders' })
    await panel.getByText('No inbox folders yet.').waitFor()

    await h.queueDialogs([scans])
    await panel.getByRole('textbox', { name: 'Into vault folder' }).fill('Receipts')
    await panel.getByRole('button', { name: 'Add inbox folder' }).click()
    const row = panel.locator('li.watched', { hasText: 'Scans → Receipts' })
    await row.waitFor()
    assert.equal(await panel.getByText(scans).count(), 0, 'the outside path is never shown')
    const shown = await h.shownDialogs()
    assert.deepEqual(shown.map((d) => [d.kind, d.title]).at(-1), ['directory', 'Choose Watched Inbox Folder'])

    await row.getByRole('button', { name: 'Scan now' }).click()
    await row.getByRole('status').getByText('2 notes imported').waitFor()
    assert.equal(existsSync(path.join(h.vaultDir, 'Receipts', 'receipt.md')), true)
    assert.equal(existsSync(path.join(h.vaultDir, 'Receipts', 'todo.md')), true)

    // Removing asks first, and says that the imported notes stay.
    await row.getByRole('button', { name: 'Remove' }).click()
    const confirm = page.getByRole('dialog', { name: 'Stop watching "Scans"?' })
    await confirm.waitFor()
    assert.match(await confirm.innerText(), /The notes already imported stay in Receipts/)
    await page.getByTestId('dialog-ok').click()
    await row.waitFor({ state: 'detached' })
    await panel.getByText('No inbox folders yet.').waitFor()
    assert.equal(existsSync(path.join(h.vaultDir, 'Receipts', 'receipt.md')), true)

    // Switched off: the list is empty and adding shows why.
    await h.queueDialogs([scans])
    await panel.getByRole('button', { name: 'Add inbox folder' }).click()
    await panel.locator('li.watched', { hasText: 'Scans → Inbox' }).waitFor()
    await h.call('App', 'IntegrationsSet', JSON.stringify({ filesAutomation: { enabled: false } }))
    await panel.getByRole('button', { name: 'Add inbox folder' }).click()
    await panel.getByRole('alert').getByText('this integration is turned off (Settings → Integrations)').waitFor()
    await panel.getByText('No inbox folders yet.').waitFor()

    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  } finally {
    assert.equal(await h.close(), 0, 'the test host exits 0 on SIGTERM')
  }
})
