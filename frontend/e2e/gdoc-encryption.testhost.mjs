// The Docs workspace's Google actions of App against the real back end and
// the fake Google server: Encrypt (after a confirmation that says where the
// original goes) turns a Doc into an encrypted note and Decrypt turns it back
// into a Doc; "Open in Google Docs" asks the launcher for an app window on
// the Doc's editor address (the test host records it and starts nothing);
// "Migrate local notes" turns the vault's notes into Docs and the Migrated
// notes dialog lists them. Runs under with-keyring (tests/e2e/CMakeLists.txt).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { launchChromium, startBrowserHost, until, violations } from './harness.mjs'
import { signInToGoogle } from '../../tests/e2e/testhost.mjs'
import { bodyContent, bodyText } from '../../tests/e2e/docs_body.mjs'

const bearer = 'gdoc-encryption-token'
const docMime = 'application/vnd.google-apps.document'
const storage = { 'zariva-welcome-tour-completed': '2', 'zedizedu-docs-provider': 'google' }

let browser
before(async () => (browser = await launchChromium()))
after(() => browser?.close())

const seed = {
  user: { id: '7', email: 'grace@example.com', name: 'Grace' },
  accessTokens: [bearer],
  files: [{ id: 'doc-budget', name: 'Budget', mimeType: docMime, parents: ['root'], modifiedTime: '2026-12-01T09:00:00.000Z',
    capabilities: { canEdit: true }, webViewLink: 'https://docs.google.com/document/d/doc-budget/edit' }],
  documents: [{ documentId: 'doc-budget', revisionId: 'rev-1', body: { content: bodyContent([['NORMAL_TEXT', 'Rent 900, seeds 40.\n']]) } }],
}

/** Waits for the card's actions button in My Drive, retrying the listing while the sign-in settles. */
async function actionsOf(page, name) {
  const view = page.locator('[data-view="google-docs"]')
  const actions = view.getByRole('button', { name: `Actions for ${name}` })
  for (let i = 0; i < 50 && !(await actions.count()); i++) {
    const again = view.getByRole('button', { name: /^(Try again|Connect Google Account)$/ })
    if (await again.count()) await again.first().click()
    await page.waitForTimeout(200)
  }
  return actions
}

const live = (state) => state.files.filter((f) => !f.trashed)

test('Encrypt turns the Doc into an encrypted note after the confirmation, and Decrypt turns it back', async () => {
  const h = await startBrowserHost({ keyring: 'shared', google: seed, vault: { 'Welcome.md': 'hello' } })
  try {
    await signInToGoogle(h)
    await h.call('App', 'SetVaultPath', h.vaultDir)
    await h.call('App', 'SetupEncryptionPassphrase', 'a long enough passphrase')
    const { page, context, problems } = await h.open(browser, { storage })

    await (await actionsOf(page, 'Budget')).click()
    await page.getByRole('menu').getByRole('menuitem', { name: 'Encrypt Doc' }).click()
    const confirm = page.getByRole('dialog', { name: 'Encrypt "Budget"?' })
    await confirm.waitFor()
    assert.match(await confirm.innerText(), /The original Doc goes to the Drive trash and stays recoverable there until the trash is emptied\./)
    await page.getByTestId('dialog-ok').click()

    // The note is made first; the Doc goes to the trash once it read back.
    await until(async () => (await h.google.state()).files.find((f) => f.id === 'doc-budget').trashed, 'the Doc in the trash')
    const note = live(await h.google.state()).find((f) => f.appProperties?.zarivaEncrypted === 'true')
    assert.equal(note.name, 'Budget')
    assert.match(note.content, /^-----BEGIN PGP MESSAGE-----/)

    // The grid now shows the encrypted note, which offers Decrypt.
    await until(async () => (await page.locator('[data-view="google-docs"]').getByRole('button', { name: 'Actions for Budget' }).count()) === 1, 'the listing')
    await (await actionsOf(page, 'Budget')).click()
    await page.getByRole('menu').getByRole('menuitem', { name: 'Decrypt Doc' }).click()
    await until(async () => (await h.google.state()).files.find((f) => f.id === note.id).trashed, 'the note in the trash')
    const doc = live(await h.google.state()).find((f) => f.mimeType === docMime)
    assert.equal(doc.name, 'Budget')
    const made = (await h.google.state()).documents.find((d) => d.documentId === doc.id)
    assert.match(bodyText(made.body.content), /Rent 900, seeds 40\./)

    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  } finally {
    await h.call('GoogleAPI', 'GoogleDisconnect').catch(() => {})
    assert.equal(await h.close(), 0)
  }
})

test('Open in Google Docs asks for an app window on the Doc\u2019s editor, and Migrate local notes lists what it moved', async () => {
  const h = await startBrowserHost({ keyring: 'shared', google: seed,
    vault: { 'Plan.final.md': '# Plan\n', 'Garden/Beds.md': 'north bed\n', 'Secret.md': '-----BEGIN PGP MESSAGE-----\nabc\n-----END PGP MESSAGE-----\n' } })
  try {
    await signInToGoogle(h)
    const { page, context, problems } = await h.open(browser, { storage })

    await (await actionsOf(page, 'Budget')).click()
    await page.getByRole('menu').getByRole('menuitem', { name: 'Open in Google Docs' }).click()
    assert.deepEqual(await until(async () => { const w = await h.appWindows(); return w.length ? w : null }, 'the app window'),
      ['https://docs.google.com/document/d/doc-budget/edit'])

    await page.getByRole('button', { name: 'Migrate local notes' }).click()
    await page.getByTestId('dialog-ok').click()
    await page.getByText('Migrated 2 notes to Google Docs; 1 encrypted note skipped').waitFor()
    const titles = (await h.google.state()).documents.map((d) => d.title).filter((t) => t !== undefined)
    assert.deepEqual(titles.filter((t) => t !== 'Budget' && t).sort(), ['Beds', 'Plan.final'])
    assert.equal(JSON.stringify((await h.google.state()).batchUpdates ?? []).includes('BEGIN PGP'), false)

    await page.getByRole('button', { name: 'Migrated notes' }).click()
    const dialog = page.getByRole('dialog', { name: 'Migrated notes' })
    await dialog.getByText('Plan.final', { exact: true }).waitFor()
    await dialog.getByText('Beds', { exact: true }).waitFor()
    assert.equal(await dialog.getByRole('listitem').count(), 2)

    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  } finally {
    await h.call('GoogleAPI', 'GoogleDisconnect').catch(() => {})
    assert.equal(await h.close(), 0)
  }
})
