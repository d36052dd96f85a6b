// Google Docs in the rich-text editor against the real back end and the fake
// Google server: Shared with me lists the fake's shared Docs newest share
// first; a Doc opens with its heading, table and locked footnote paragraph;
// a typed edit is saved by the autosave 1.5 s later as a targeted edit on
// the revision read; a change made in the fake meanwhile brings the
// changed-elsewhere reload prompt; tags set on the Doc reach its footer and,
// after the background mirror, its Drive properties. Runs under
// with-keyring (tests/e2e/CMakeLists.txt).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { launchChromium, startBrowserHost, violations } from './harness.mjs'
import { signInToGoogle } from '../../tests/e2e/testhost.mjs'
import { bodyText } from '../../tests/e2e/docs_body.mjs'
import { sharedDocsSeed } from '../../tests/e2e/docs_seed.mjs'

const bearer = 'docs-browser-token'

let browser
before(async () => (browser = await launchChromium()))
after(() => browser?.close())

const seed = sharedDocsSeed(bearer)

/** Signs the host in to the fake: the consent page is the first URL opened after the count read here. */
/** Signs the host in, opens the window on the Google documents and goes to Shared with me. */
async function openShared(h, b) {
  await signInToGoogle(h)
  const opened = await h.open(b, { storage: { 'zariva-welcome-tour-completed': '2', 'zedizedu-docs-provider': 'google' } })
  await opened.page.getByTestId('shared-with-me').click()
  return opened
}

const planText = async (h) => bodyText((await h.google.state()).documents.find((d) => d.documentId === 'doc-plan').body.content)
const batches = async (h) => (await h.google.state()).batchUpdates ?? []

test('Shared with me opens a Doc in the editor, saves a typed edit and asks to reload after a change elsewhere', async () => {
  const h = await startBrowserHost({ keyring: 'shared', google: seed })
  try {
    const { page, context, problems } = await openShared(h, browser)
    const view = page.locator('[data-view="shared"]')
    const list = view.getByRole('list', { name: 'Documents' })
    await list.getByText('Community garden plan').waitFor()
    assert.deepEqual(await list.locator('.card-open').allInnerTexts().then((t) => t.map((x) => x.split('\n')[0])),
      ['Community garden plan', 'Watering rota', 'Last year\u2019s minutes'])

    await view.getByRole('button', { name: 'Community garden plan', exact: true }).click()
    const text = page.getByLabel('Document text')
    await text.locator('h1', { hasText: 'Spring beds' }).waitFor()
    await text.locator('table td', { hasText: 'Beans' }).waitFor()
    const locked = text.locator('[data-locked-block][data-kind="footnote"]')
    await locked.waitFor()
    assert.match(await locked.innerText(), /Water as the rota says/)
    await page.getByRole('status').filter({ hasText: /^Saved$/ }).waitFor()

    // A typed edit waits for the autosave, then goes as one targeted batch
    // on the revision the editor read.
    await text.getByText('Bring gloves.').click()
    await page.keyboard.press('End')
    await page.keyboard.type(' And seeds.')
    const typed = Date.now()
    await page.waitForTimeout(1000)
    assert.equal((await batches(h)).length, 0, 'nothing is sent before the autosave')
    await page.getByRole('status').filter({ hasText: /^Saved$/ }).waitFor({ timeout: 15000 })
    assert.ok(Date.now() - typed >= 1500)
    const sent = await batches(h)
    assert.equal(sent.length, 1)
    assert.deepEqual(sent[0].writeControl, { requiredRevisionId: 'rev-1' })
    assert.equal(await planText(h), 'Spring beds\nTomatoes go by the fence.\n[Bed|Crop/North|Beans]Water as the rota says^.\nBring gloves. And seeds.\n')

    // Someone changes the Doc in Google Docs meanwhile: the next save is
    // refused and the editor offers to reload.
    const res = await fetch(`${h.google.base}/v1/documents/doc-plan:batchUpdate`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${bearer}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ requests: [{ insertText: { location: { index: 13 }, text: 'Early ' } }] }),
    })
    assert.equal(res.status, 200)
    await text.getByText('Tomatoes go by the fence.').click()
    await page.keyboard.press('End')
    await page.keyboard.type(' Mind the hose.')
    const prompt = page.getByRole('alert').filter({ hasText: 'edited elsewhere' })
    await prompt.waitFor({ timeout: 15000 })
    assert.equal(await planText(h), 'Spring beds\nEarly Tomatoes go by the fence.\n[Bed|Crop/North|Beans]Water as the rota says^.\nBring gloves. And seeds.\n')
    await prompt.getByRole('button', { name: 'Reload' }).click()
    await text.getByText('Early Tomatoes go by the fence.').waitFor()

    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  } finally {
    await h.call('GoogleAPI', 'GoogleDisconnect').catch(() => {})
    assert.equal(await h.close(), 0)
  }
})

test('tags set on a Doc reach its footer and then its Drive properties', async () => {
  // The Doc also lies in My Drive, where the grid offers its actions.
  const inMyDrive = { ...seed, files: seed.files.map((f) => (f.id === 'doc-plan' ? { ...f, parents: ['root'] } : f)) }
  const h = await startBrowserHost({ keyring: 'shared', google: inMyDrive })
  try {
    await signInToGoogle(h)
    const { page, context, problems } = await h.open(browser, { storage: { 'zariva-welcome-tour-completed': '2', 'zedizedu-docs-provider': 'google' } })
    const view = page.locator('[data-view="google-docs"]')
    await view.getByRole('button', { name: 'Actions for Community garden plan' }).click()
    await page.getByRole('menu').getByRole('menuitem', { name: 'Tags…' }).click()
    const dialog = page.getByRole('dialog', { name: 'Tags of Community garden plan' })
    await dialog.getByRole('textbox', { name: 'Hashtags in the footer' }).fill('#spring, #beds')
    await dialog.getByRole('button', { name: 'Save' }).click()
    await dialog.waitFor({ state: 'detached' })

    const doc = (await h.google.state()).documents.find((d) => d.documentId === 'doc-plan')
    const footers = Object.values(doc.footers ?? {})
    assert.equal(footers.length, 1)
    assert.equal(bodyText(footers[0].content), '#spring #beds\n\n')
    let props
    for (let i = 0; i < 100; i++) {
      props = (await h.google.state()).files.find((f) => f.id === 'doc-plan').appProperties
      if (props) break
      await page.waitForTimeout(100)
    }
    assert.deepEqual(props, { 'tag:spring': 'true', 'tag:beds': 'true' })
    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  } finally {
    await h.call('GoogleAPI', 'GoogleDisconnect').catch(() => {})
    assert.equal(await h.close(), 0)
  }
})
