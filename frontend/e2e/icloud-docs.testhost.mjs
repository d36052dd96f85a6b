// The iCloud documents workspace and the zedizedus view over iCloud Drive
// against the real back end and the fake CloudKit: a document opens, a typed
// edit is saved by the autosave carrying the document's change tag, and a
// change made elsewhere brings the reload prompt; "Encrypt Doc" keeps the
// content encrypted in CloudKit while the document still opens as plain text
// with the vault unlocked, and asks for the unlock once it is locked; the
// zedizedus view shows the top-level folders; a sign-in that CloudKit no
// longer accepts brings the signed-out notice. Each host keeps the token in
// a credential store of its own (tests/e2e/icloud.cmake).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { launchChromium, startBrowserHost, until, violations } from './harness.mjs'
import { playCloudKitSignIn, startFakeCloudKit } from '../../tests/e2e/testhost.mjs'

const storage = { 'zariva-welcome-tour-completed': '2', 'zedizedu-docs-provider': 'icloud' }
const armor = '-----BEGIN PGP MESSAGE-----'

let browser
before(async () => (browser = await launchChromium()))
after(() => browser?.close())

const text = (value) => ({ value, type: 'STRING' })
const doc = (recordName, title, content, recordChangeTag = 't1') => ({
  recordName, recordType: 'CD_Document', recordChangeTag, fields: { title: text(title), content: text(content) },
})
const folder = (recordName, name) => ({ recordName, recordType: 'CD_Folder', recordChangeTag: 't1', fields: { name: text(name) } })

/** A host signed in to a fake CloudKit holding these records; run(h, cloudkit), then both close. */
async function withCloudKit(records, run) {
  const cloudkit = await startFakeCloudKit({ seed: { records } })
  const h = await startBrowserHost({ keyring: true, cloudkit })
  try {
    const connecting = h.call('App', 'ICloudAuthConnect')
    await playCloudKitSignIn(h, cloudkit)
    assert.equal(await connecting, null)
    await run(h, cloudkit)
  } finally {
    await h.call('App', 'ICloudAuthDisconnect').catch(() => {})
    assert.equal(await h.close(), 0)
    assert.equal(await cloudkit.close(), 0)
  }
}

const record = async (cloudkit, id) => (await cloudkit.state()).records.find((r) => r.recordName === id)
const modifies = async (cloudkit) => (await cloudkit.requests()).filter((r) => r.path.endsWith('/records/modify'))

async function typeAtEndOf(page, line, typed) {
  await page.getByLabel('Document text').getByText(line).click()
  await page.keyboard.press('End')
  await page.keyboard.type(typed)
}

test('a document opens, a typed edit is saved with its change tag, and a change elsewhere brings the reload prompt', () =>
  withCloudKit([doc('ck-plan', 'Garden plan', '<p>Bring gloves.</p>')], async (h, cloudkit) => {
    const { page, context, problems } = await h.open(browser, { storage })
    const view = page.locator('[data-view="icloud-docs"]')
    await view.getByRole('button', { name: 'Garden plan', exact: true }).click()
    await page.getByLabel('Document text').getByText('Bring gloves.').waitFor()
    await page.getByRole('status').filter({ hasText: /^Saved$/ }).waitFor()

    await typeAtEndOf(page, 'Bring gloves.', ' And seeds.')
    await until(async () => (await record(cloudkit, 'ck-plan')).fields.content.value.includes('And seeds.'), 'the saved edit')
    await page.getByRole('status').filter({ hasText: /^Saved$/ }).waitFor({ timeout: 15000 })
    const [update] = await modifies(cloudkit)
    assert.equal(update.body.operations[0].operationType, 'update')
    assert.equal(update.body.operations[0].record.recordChangeTag, 't1')
    assert.equal((await record(cloudkit, 'ck-plan')).fields.content.value, '<p>Bring gloves. And seeds.</p>')

    // Another device writes the document: the next save is refused.
    const state = await cloudkit.state()
    state.records = [doc('ck-plan', 'Garden plan', '<p>Early gloves.</p>', 'elsewhere')]
    await cloudkit.seed(state)
    await typeAtEndOf(page, 'Bring gloves. And seeds.', ' Mind the hose.')
    const prompt = page.getByRole('alert').filter({ hasText: 'edited elsewhere' })
    await prompt.waitFor({ timeout: 15000 })
    assert.equal((await record(cloudkit, 'ck-plan')).fields.content.value, '<p>Early gloves.</p>')
    await prompt.getByRole('button', { name: 'Reload' }).click()
    await page.getByLabel('Document text').getByText('Early gloves.').waitFor()

    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  }))

test('Encrypt Doc keeps the content encrypted in CloudKit; it opens as plain text until the vault is locked', () =>
  withCloudKit([doc('ck-budget', 'Budget', '<p>Rent 900</p>')], async (h, cloudkit) => {
    const passphrase = 'a long enough passphrase'
    await h.call('App', 'SetVaultPath', h.vaultDir)
    await h.call('App', 'SetupEncryptionPassphrase', passphrase)
    const { page, context, problems } = await h.open(browser, { storage })
    const view = page.locator('[data-view="icloud-docs"]')
    await view.getByRole('button', { name: 'Actions for Budget' }).click()
    await page.getByRole('menu').getByRole('menuitem', { name: 'Encrypt Doc' }).click()
    await page.getByRole('dialog', { name: 'Encrypt "Budget"?' }).waitFor()
    await page.getByTestId('dialog-ok').click()
    await until(async () => (await record(cloudkit, 'ck-budget')).fields.content.value.startsWith(armor), 'the encrypted content')

    await view.getByRole('button', { name: 'Budget', exact: true }).click()
    await page.getByLabel('Document text').getByText('Rent 900').waitFor()
    await view.getByRole('button', { name: 'iCloud Drive' }).first().click()

    await h.call('App', 'LockVault')
    await view.getByRole('button', { name: 'Budget', exact: true }).click()
    await view.getByText('This document is encrypted').waitFor()
    await view.getByRole('button', { name: 'Unlock Vault' }).click()
    await page.getByTestId('dialog-input').fill(passphrase)
    await page.getByTestId('dialog-ok').click()
    await page.getByLabel('Document text').getByText('Rent 900').waitFor()
    assert.ok((await record(cloudkit, 'ck-budget')).fields.content.value.startsWith(armor))

    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  }))

test('the zedizedus view shows the top-level iCloud Drive folders', () =>
  withCloudKit([folder('cf-recipes', 'Recipes'), folder('cf-trips', 'Trips')], async (h) => {
    const { page, context, problems } = await h.open(browser, { storage })
    await page.locator('[data-testid="nav-zedizedus"]').click()
    const cards = page.getByRole('region', { name: 'Zedizedus' }).getByRole('list', { name: 'Zedizedus' })
    await cards.locator('[data-folder="Trips"]').waitFor()
    assert.deepEqual(await cards.locator('[data-folder]').evaluateAll((els) => els.map((e) => e.dataset.folder)), ['Recipes', 'Trips'])
    assert.deepEqual(problems, [])
    await context.close()
  }))

test('a sign-in CloudKit no longer accepts brings the signed-out notice', () =>
  withCloudKit([doc('ck-plan', 'Garden plan', '<p>Bring gloves.</p>')], async (h, cloudkit) => {
    await cloudkit.script({ method: 'POST', path: '/database/1/*', times: 5, status: 421,
      body: JSON.stringify({ serverErrorCode: 'AUTHENTICATION_REQUIRED', reason: 'sign in again', redirectURL: `${cloudkit.url}/signin` }) })
    const { page, context, problems } = await h.open(browser, { storage })
    const view = page.locator('[data-view="icloud-docs"]')
    await view.getByText('Signed out', { exact: true }).waitFor()
    await view.getByRole('button', { name: 'Connect iCloud Account' }).waitFor()
    assert.equal(await h.call('App', 'ICloudAuthStatus'), false)
    assert.deepEqual(problems.filter((p) => !/re-authentication required/.test(p)), [])
    await context.close()
  }))
