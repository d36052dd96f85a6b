// The tags, zedizedus, templates and encryption settings against the real
// back end: each test starts the test host on a temporary HOME with a small
// vault, works through the UI in Debian's Chromium and checks the vault on
// disk. CTest runs this file (tests/e2e/CMakeLists.txt); by hand see
// harness.mjs.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { launchChromium, startBrowserHost, violations } from './harness.mjs'

const fixture = {
  'Journal/2026-12-19.md': '---\ntags: [journal, weekend]\n---\n# Saturday\n',
  'Journal/2026-12-20.md': '---\ntags: [journal, weekend, Home]\n---\n# Sunday\n',
  '02_Areas/Budget.md': '---\ntags: [finance, home]\n---\n# Budget\n',
  'Inbox.md': '# Inbox\n',
}

let browser
before(async () => (browser = await launchChromium()))
after(() => browser?.close())

/**
 * Runs `body` on the UI of a fresh test host at a sidebar view; then checks
 * the page stayed clean and the host exits 0.
 */
async function withView(nav, body) {
  const h = await startBrowserHost({ vault: fixture })
  try {
    const opened = await h.open(browser, { storage: { 'zariva-welcome-tour-completed': '2' } })
    await opened.page.locator(`[data-testid="nav-${nav}"]`).click()
    await body({ h, page: opened.page })
    assert.deepEqual(await violations(opened.page), [])
    assert.deepEqual(opened.problems, [])
    await opened.context.close()
  } finally {
    assert.equal(await h.close(), 0, 'the test host exits 0 on SIGTERM')
  }
}

async function answer(page, text) {
  if (text !== undefined) await page.getByTestId('dialog-input').fill(text)
  await page.getByTestId('dialog-ok').click()
}

/** Opens a settings section the way a user reaches the settings from the account view. */
async function settingsSection(page, id) {
  await page.locator('button.account').click()
  await page.getByRole('button', { name: 'Legal' }).click()
  await page.getByRole('button', { name: 'Permissions & Privacy' }).click()
  await page.locator(`[data-section="${id}"]`).click()
  return page.locator('[data-section-body]')
}

const toast = (page, text) => page.getByTestId('toast').filter({ hasText: text }).first().waitFor()
const read = (h, rel) => readFileSync(path.join(h.vaultDir, rel), 'utf8')

describe('tags on the search index', () => {
  test('rename and merge rewrite the notes on disk', () =>
    withView('tags', async ({ h, page }) => {
      const view = page.locator('[data-view="tags"]')
      // The index fills after the vault opens: reload until the counts are in.
      for (let i = 0; i < 50 && (await view.locator('[data-tag="weekend"]').count()) === 0; i++) {
        await page.waitForTimeout(200)
        await page.locator('[data-testid="nav-notes"]').click()
        await page.locator('[data-testid="nav-tags"]').click()
      }
      assert.equal(await view.locator('[data-tag="weekend"] .count').textContent(), '2 notes')

      await view.getByRole('button', { name: 'Rename #weekend', exact: true }).click()
      await answer(page, 'rest')
      await answer(page)
      await toast(page, 'Renamed "#weekend" to "#rest" in 2 notes')
      assert.match(read(h, 'Journal/2026-12-19.md'), /tags:[\s\S]*rest/)
      assert.doesNotMatch(read(h, 'Journal/2026-12-20.md'), /weekend/)

      await view.getByRole('button', { name: 'Merge #Home into another tag', exact: true }).click()
      await answer(page, 'house')
      await toast(page, 'No existing tag named "#house" -- the merge target must already exist.')
      await view.getByRole('button', { name: 'Merge #Home into another tag', exact: true }).click()
      await answer(page, 'home')
      await answer(page)
      await toast(page, 'Merged "#Home" into "#home"')
      assert.doesNotMatch(read(h, 'Journal/2026-12-20.md'), /\bHome\b/)
      assert.match(read(h, 'Journal/2026-12-20.md'), /\bhome\b/)
    }))
})

describe('zedizedus and templates on the vault', () => {
  test('a new zedizedu is a folder; a customized template is a note of Templates', () =>
    withView('zedizedus', async ({ h, page }) => {
      const view = page.locator('[data-view="zedizedus"]')
      assert.equal(await view.locator('[data-folder="Journal"] .count').textContent(), '2 notes')
      await view.getByRole('button', { name: 'New zedizedu' }).first().click()
      await answer(page, 'Garden')
      await view.locator('[data-folder="Garden"]').waitFor()
      assert.ok(existsSync(path.join(h.vaultDir, 'Garden')))

      await page.locator('[data-testid="nav-templates"]').click()
      await page.locator('[data-template="gallery:weekly"]').getByRole('button', { name: 'Customize Template' }).click()
      await toast(page, 'Copied "Weekly review" to My templates')
      assert.match(read(h, 'Templates/Weekly review.md'), /^# Weekly review\n/)
    }))
})

describe('integration switches on the configuration file', () => {
  test('a switch turned on in the settings is saved and read back', () =>
    withView('notes', async ({ h, page }) => {
      const body = await settingsSection(page, 'integrations')
      const clipper = body.getByRole('switch', { name: 'Web clipper' })
      assert.equal(await clipper.isChecked(), false)
      await clipper.click()
      for (let i = 0; i < 50 && !(await clipper.isChecked()); i++) await page.waitForTimeout(100)
      assert.equal(await clipper.isChecked(), true, 'the switch shows on')
      const file = path.join(h.home, '.config', 'zariva-zedizedu', 'integrations.json')
      for (let i = 0; i < 50 && !(existsSync(file) && JSON.parse(readFileSync(file, 'utf8')).webClipper?.enabled); i++) await page.waitForTimeout(100)
      assert.equal(JSON.parse(readFileSync(file, 'utf8')).webClipper.enabled, true)
      assert.equal(JSON.parse(await h.call('App', 'IntegrationsGet')).webClipper.enabled, true)
    }))
})

describe('encryption settings on the vault keys', () => {
  test('set up, back up outside the vault only, change the passphrase', () =>
    withView('notes', async ({ h, page }) => {
      const body = await settingsSection(page, 'encryption')

      const setUp = body.getByRole('form', { name: 'Set Up Encryption' })
      await setUp.getByLabel('Passphrase', { exact: true }).fill('short')
      await setUp.getByLabel('Passphrase again').fill('short')
      await setUp.getByRole('button', { name: 'Set Up Encryption' }).click()
      assert.equal(await setUp.getByRole('alert').textContent(), 'passphrase must be at least 10 characters')
      await setUp.getByLabel('Passphrase', { exact: true }).fill('correct horse battery')
      await setUp.getByLabel('Passphrase again').fill('correct horse battery')
      await setUp.getByRole('button', { name: 'Set Up Encryption' }).click()
      await body.getByText('Unlocked: encrypted notes open normally.').waitFor()

      await h.queueDialogs([path.join(h.vaultDir, 'key.zarivakey')])
      await body.getByRole('button', { name: 'Back Up Encryption Key' }).click()
      await answer(page, 'correct horse battery')
      await toast(page, 'choose a location outside the zedizedu vault for the key backup')
      // the next prompt must not be answered on this one while it leaves
      await page.getByTestId('dialog-ok').waitFor({ state: 'detached' })
      const outside = path.join(h.home, 'key.zarivakey')
      await h.queueDialogs([outside])
      await body.getByRole('button', { name: 'Back Up Encryption Key' }).click()
      await answer(page, 'correct horse battery')
      await body.getByText('A backup of the key was made.').waitFor()
      assert.match(readFileSync(outside, 'utf8'), /^Zedizedu encryption key backup \(format version 1\)\n/)

      const change = body.getByRole('form', { name: 'Change Passphrase' })
      await change.getByLabel('Current passphrase').fill('wrong passphrase')
      await change.getByLabel('New passphrase', { exact: true }).fill('staple battery horse')
      await change.getByLabel('New passphrase again').fill('staple battery horse')
      await change.getByRole('button', { name: 'Change Passphrase' }).click()
      await toast(page, "incorrect or missing passphrase for the vault's private key")
      await change.getByLabel('Current passphrase').fill('correct horse battery')
      await change.getByRole('button', { name: 'Change Passphrase' }).click()
      await toast(page, 'Passphrase changed.')
      // the earlier backup holds the old wrapping, so none is recorded any more
      await body.getByText('No key backup is recorded.', { exact: false }).waitFor()
    }))
})
