// The cloud-folder pairing of Automations & Sync against the real back end:
// a folder picked through the (scripted) native dialog is paired and synced
// with its progress bar moving, two folders of a detected Dropbox are paired
// at once, and a pair is removed. CTest runs this file
// (tests/e2e/folderbridges.cmake).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { launchChromium, startBrowserHost, violations } from './harness.mjs'

let browser
before(async () => {
  browser = await launchChromium()
})
after(async () => {
  await browser?.close()
})

test('pair a picked folder, sync 300 files, pair two Dropbox folders, remove', async () => {
  const h = await startBrowserHost({})
  try {
    const dir = path.join(h.home, '.config', 'zariva-zedizedu')
    mkdirSync(dir, { recursive: true })
    writeFileSync(path.join(dir, 'integrations.json'), JSON.stringify({ twoDriveSync: { enabled: true } }))
    const team = path.join(h.home, 'Dropbox', 'Team')
    mkdirSync(team, { recursive: true })
    for (let i = 0; i < 300; i++) writeFileSync(path.join(team, `note-${String(i).padStart(3, '0')}.md`), `# Note ${i}\n${'text '.repeat(4000)}\n`)
    for (const f of ['Photos', 'Work']) mkdirSync(path.join(h.home, 'Dropbox', f), { recursive: true })

    const { page, context, problems } = await h.open(browser, { storage: { 'zariva-welcome-tour-completed': '2', 'zariva-synchub-starter-dismissed': '1' } })
    await page.locator('[data-testid="nav-sync"]').click()
    await page.locator('[data-app="cloud-folders"]').getByRole('button', { name: 'Set up' }).click()
    const panel = page.getByRole('region', { name: 'Cloud-folder pairing' })
    await panel.getByText('No folders are paired yet.').waitFor()

    await h.queueDialogs([team])
    await panel.getByRole('textbox', { name: 'Vault folder', exact: true }).fill('Shared/Team')
    await panel.getByRole('button', { name: 'Pair a folder…' }).click()
    const row = panel.locator('li.pair', { hasText: 'Team' })
    await row.getByText(/Not synced yet/).waitFor()
    assert.match(await row.innerText(), /vault folder Shared\/Team/)

    // The bar's values as the page shows them, sampled while the run goes.
    await page.evaluate(() => {
      window.__bar = []
      window.__sampler = setInterval(() => {
        const bar = document.querySelector('progress')
        if (bar) window.__bar.push(Number(bar.value))
      }, 20)
    })
    await row.getByRole('button', { name: 'Sync now' }).click()
    await row.getByText('0 pushed · 300 pulled · 0 conflicts · 0 held').waitFor({ timeout: 120000 })
    const bar = await page.evaluate(() => {
      clearInterval(window.__sampler)
      return window.__bar
    })
    assert.ok(new Set(bar).size >= 2, `the bar moved: ${JSON.stringify([...new Set(bar)])}`)
    assert.ok(bar.some((v) => v > 0 && v < 100), `a value between 0 and 100: ${JSON.stringify([...new Set(bar)])}`)
    await row.getByText(/Last synced /).waitFor()
    assert.equal(readdirSync(path.join(h.vaultDir, 'Shared', 'Team')).length, 300)

    // Two folders of the detected Dropbox, ticked and paired in one go.
    const dropbox = panel.locator('[data-drive="dropbox"]')
    await dropbox.getByLabel('Photos').check()
    await dropbox.getByLabel('Work').check()
    await dropbox.getByRole('textbox', { name: 'Into vault folder' }).fill('Cloud')
    await dropbox.getByRole('button', { name: 'Pair selected' }).click()
    await panel.locator('li.pair', { hasText: 'vault folder Cloud/Photos' }).waitFor()
    await panel.locator('li.pair', { hasText: 'vault folder Cloud/Work' }).waitFor()

    // A refusal shows the back end's words.
    await dropbox.getByLabel('Work').check()
    await dropbox.getByRole('textbox', { name: 'Into vault folder' }).fill('Shared')
    await dropbox.getByRole('button', { name: 'Pair selected' }).click()
    await dropbox.getByText('the Zedizedu folder Shared/Team already syncs with Team; pick another Zedizedu folder').waitFor()

    // Removing asks first, and says that the files stay.
    await row.getByRole('button', { name: 'Remove' }).click()
    const confirm = page.getByRole('dialog', { name: 'Stop syncing "Team"?' })
    await confirm.waitFor()
    assert.match(await confirm.innerText(), /The files stay in both places/)
    await page.getByTestId('dialog-ok').click()
    await row.waitFor({ state: 'detached' })
    assert.equal(existsSync(path.join(team, 'note-000.md')), true)
    assert.equal(existsSync(path.join(h.vaultDir, 'Shared', 'Team', 'note-000.md')), true)

    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  } finally {
    assert.equal(await h.close(), 0, 'the test host exits 0 on SIGTERM')
  }
})
