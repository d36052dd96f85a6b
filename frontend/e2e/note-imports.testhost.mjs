// The Note imports panel of Automations & Sync against the real back end: a
// Keep archive picked in the file dialog shows how many notes it wrote,
// Keep from Drive switched on after a Google sign-in shows its status, and
// the Apple Notes row shows this platform's text. CTest runs this file
// under with-keyring (tests/e2e/folderbridges.cmake).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { launchChromium, startBrowserHost, violations } from './harness.mjs'
import { signInToGoogle } from '../../tests/e2e/testhost.mjs'

const work = mkdtempSync(path.join(tmpdir(), 'zz-noteimports-ui-'))
let browser
before(async () => (browser = await launchChromium()))
after(async () => {
  await browser?.close()
  rmSync(work, { recursive: true, force: true })
})

function takeout() {
  mkdirSync(path.join(work, 'Takeout', 'Keep'), { recursive: true })
  writeFileSync(path.join(work, 'Takeout', 'Keep', 'Milk.json'), JSON.stringify({ title: 'Milk', textContent: 'Two litres' }))
  writeFileSync(path.join(work, 'Takeout', 'Keep', 'Eggs.json'), JSON.stringify({ title: 'Eggs', textContent: 'Six' }))
  execFileSync('zip', ['-q', '-r', 'keep.zip', 'Takeout'], { cwd: work })
  return path.join(work, 'keep.zip')
}

test('a Keep archive through the file dialog, Keep from Drive switched on, and Apple Notes on Linux', async () => {
  const zip = takeout()
  const google = {
    user: { id: '7', email: 'ada@example.com', name: 'Ada' },
    files: [{ id: 'a', name: 'takeout-a.zip', mimeType: 'application/zip', modifiedTime: '2026-12-01T00:00:00Z', contentBase64: readFileSync(zip).toString('base64') }],
  }
  const h = await startBrowserHost({ google, keyring: 'shared', vault: { 'a.md': 'note\n' } })
  try {
    const dir = path.join(h.home, '.config', 'zariva-zedizedu')
    mkdirSync(dir, { recursive: true })
    writeFileSync(path.join(dir, 'integrations.json'), JSON.stringify({ notesBridges: { enabled: true } }))
    await h.call('App', 'SetVaultPath', h.vaultDir)

    const { page, context, problems } = await h.open(browser, { storage: { 'zariva-welcome-tour-completed': '2', 'zariva-synchub-starter-dismissed': '1' } })
    await page.locator('[data-testid="nav-sync"]').click()
    await page.locator('[data-app="notes-import"]').getByRole('button', { name: 'Set up' }).click()
    const panel = page.getByRole('region', { name: 'Note imports' })
    await panel.locator('[data-import="apple"]').getByRole('status').getByText('live Apple Notes osascript bridge is supported only on macOS').waitFor()
    assert.equal(await panel.getByRole('combobox', { name: 'Notes folder' }).count(), 0)

    await panel.getByRole('textbox', { name: 'Vault folder' }).fill('Keep notes')
    await h.queueDialogs([zip])
    await panel.getByRole('button', { name: 'Import a Keep Takeout .zip…' }).click()
    await panel.locator('[data-import="keep"]').getByRole('status').getByText('2 notes written').waitFor()

    const drive = panel.locator('[data-import="keep-drive"]')
    await drive.getByText('Connect your Google account first, so the app can look in Drive.').waitFor()
    assert.equal(await drive.getByRole('switch', { name: 'Keep from Drive' }).isDisabled(), true)
    await signInToGoogle(h)
    await page.reload()
    await page.locator('[data-testid="nav-sync"]').click()
    await page.locator('[data-app="notes-import"]').getByRole('button', { name: 'Set up' }).click()
    const toggle = drive.getByRole('switch', { name: 'Keep from Drive' })
    await toggle.waitFor()
    assert.equal(await toggle.isDisabled(), false)
    await toggle.check()
    await drive.getByText(/^Last import .* · takeout-a\.zip · 0 notes written$/).waitFor()
    await drive.getByText(/^Last checked /).waitFor()
    await drive.getByRole('button', { name: 'Check now' }).click()
    await drive.getByRole('button', { name: 'Check now' }).waitFor()
    assert.equal(await drive.getByRole('alert').count(), 0)

    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  } finally {
    assert.equal(await h.close(), 0, 'the test host exits 0 on SIGTERM')
  }
})
