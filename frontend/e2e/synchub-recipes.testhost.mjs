// The Recipes tab of Automations & Sync against the real back end: create a
// recipe with the form, switch it off, rename it, delete it (the manifest on
// disk follows each step), and a credential parameter refused verbatim.
// CTest runs this file (tests/e2e/synchub.cmake).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { launchChromium, startBrowserHost, violations } from './harness.mjs'

let browser
before(async () => {
  browser = await launchChromium()
})
after(async () => {
  await browser?.close()
})

test('create, switch off, rename and delete a recipe; a credential is refused', async () => {
  const h = await startBrowserHost({ vault: { 'Journal/Daily.md': '# Daily\n' } })
  try {
    const manifest = path.join(h.vaultDir, '.zedizedu', 'sync-recipes.json')
    const stored = () => (existsSync(manifest) ? JSON.parse(readFileSync(manifest, 'utf8')).recipes : [])
    const { page, context, problems } = await h.open(browser, { storage: { 'zariva-welcome-tour-completed': '2', 'zariva-synchub-starter-dismissed': '1' } })
    await page.locator('[data-testid="nav-sync"]').click()
    await page.getByRole('tab', { name: 'Recipes' }).click()
    const tab = page.getByRole('region', { name: 'Recipes' })
    await tab.getByText('No recipes yet').waitFor()

    // A credential in a parameter: the refusal shows and nothing is stored.
    await tab.getByRole('button', { name: 'New recipe' }).click()
    const form = tab.getByRole('form', { name: 'Recipe' })
    await form.getByRole('textbox', { name: 'Name', exact: true }).fill('Leaky')
    await form.getByRole('combobox', { name: 'Trigger kind' }).fill('jira.issueAssigned')
    await form.getByRole('combobox', { name: 'Action kind' }).fill('notes.append')
    await form.getByRole('textbox', { name: 'Parameter 1 name' }).fill('apiToken')
    await form.getByRole('textbox', { name: 'Parameter 1 value' }).fill('abc')
    await form.getByRole('button', { name: 'Save recipe' }).click()
    await form.getByText('invalid sync recipe: action param "apiToken" cannot store credentials in recipe manifest').waitFor()
    assert.deepEqual(stored(), [])

    await form.getByRole('textbox', { name: 'Name', exact: true }).fill('Daily journal')
    await form.getByRole('textbox', { name: 'Parameter 1 name' }).fill('noteRelPath')
    await form.getByRole('textbox', { name: 'Parameter 1 value' }).fill('Journal\\Daily.md')
    await form.getByRole('button', { name: 'Save recipe' }).click()
    const row = tab.locator('[data-recipe]').first()
    await row.getByText('Daily journal', { exact: true }).waitFor()
    await row.getByText('Runs on this device').waitFor()
    let [r] = stored()
    assert.equal(r.name, 'Daily journal')
    assert.equal(r.enabled, true)
    assert.equal(r.action.params.noteRelPath, 'Journal/Daily.md')

    await row.getByRole('switch', { name: 'Run Daily journal' }).click()
    await page.waitForFunction(() => !document.querySelector('[data-recipe] input[role="switch"]')?.checked)
    assert.equal(stored()[0].enabled, false)

    await row.getByRole('button', { name: 'Edit' }).click()
    await form.getByRole('textbox', { name: 'Name', exact: true }).fill('Evening journal')
    await form.getByRole('button', { name: 'Save recipe' }).click()
    await row.getByText('Evening journal', { exact: true }).waitFor()
    ;[r] = stored()
    assert.equal(r.name, 'Evening journal')
    assert.equal(stored().length, 1)

    await row.getByRole('button', { name: 'Delete' }).click()
    const confirm = page.getByRole('dialog', { name: 'Delete Recipe' })
    await confirm.waitFor()
    assert.equal(stored().length, 1, 'nothing is deleted before the answer')
    await confirm.locator('[data-testid="dialog-ok"]').click()
    await tab.getByText('No recipes yet').waitFor()
    assert.deepEqual(stored(), [])
    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  } finally {
    assert.equal(await h.close(), 0, 'the test host exits 0 on SIGTERM')
  }
})
