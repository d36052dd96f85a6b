// The Google Drive of the document workspace and of the zedizedus view
// against the real back end and the fake Google server: the tree and the
// grid list the fake's files; a new folder, a rename, a star and a move
// reach the fake; the tags dialog writes the file's zz_ properties; a
// picture and a PDF open in the preview; the share dialog adds a person once the
// queued answer consents; a picture pasted into a Doc is uploaded to the
// uploads folder, readable by its link only until the Doc is saved; the
// zedizedus view shows the top-level folders.
// Runs under with-keyring (tests/e2e/CMakeLists.txt).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { launchChromium, startBrowserHost, violations } from './harness.mjs'
import { signInToGoogle } from '../../tests/e2e/testhost.mjs'
import { bodyContent, bodyText } from '../../tests/e2e/docs_body.mjs'
import { textPdf } from '../../tests/e2e/pdf_fixture.mjs'

const folder = 'application/vnd.google-apps.folder'
const pixel = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='
const budget = textPdf([['Budget 2027', 'Seeds: 40', 'Tools: 25']])
const owner = { id: 'p-owner', type: 'user', role: 'owner', emailAddress: 'grace@example.com', displayName: 'Grace' }
const seed = {
  user: { id: '7', email: 'grace@example.com', name: 'Grace' },
  files: [
    { id: 'f-garden', name: 'Garden', mimeType: folder, parents: ['root'], modifiedTime: '2026-12-01T10:00:00.000Z' },
    { id: 'f-seeds', name: 'Seeds', mimeType: folder, parents: ['f-garden'], modifiedTime: '2026-12-01T10:00:00.000Z' },
    { id: 'f-archive', name: 'Archive', mimeType: folder, parents: ['root'], modifiedTime: '2026-11-01T10:00:00.000Z' },
    { id: 'pdf-budget', name: 'Budget.pdf', mimeType: 'application/pdf', parents: ['root'], size: String(budget.length), contentBase64: budget.toString('base64'),
      modifiedTime: '2026-12-10T10:00:00.000Z', permissions: [owner] },
    { id: 'img-bed', name: 'bed.png', mimeType: 'image/png', parents: ['root'], size: '70', contentBase64: pixel,
      modifiedTime: '2026-12-09T10:00:00.000Z' },
    { id: 'txt-notes', name: 'sowing.txt', mimeType: 'text/plain', parents: ['f-garden'], content: 'Beans in May',
      modifiedTime: '2026-12-08T10:00:00.000Z' },
  ],
}

let browser
before(async () => (browser = await launchChromium()))
after(() => browser?.close())

async function withDrive(body, state = seed) {
  const h = await startBrowserHost({ google: state, keyring: 'shared' })
  try {
    await signInToGoogle(h)
    const opened = await h.open(browser, { storage: { 'zariva-welcome-tour-completed': '2', 'zedizedu-docs-provider': 'google' } })
    await body({ h, page: opened.page, context: opened.context })
    assert.deepEqual(await violations(opened.page), [])
    assert.deepEqual(opened.problems, [])
    await opened.context.close()
  } finally {
    await h.call('GoogleAPI', 'GoogleDisconnect').catch(() => {})
    assert.equal(await h.close(), 0, 'the test host exits 0 on SIGTERM')
  }
}

const fileIn = async (h, id) => (await h.google.state()).files.find((f) => f.id === id)

test('the Drive workspace lists, makes, renames, stars, moves, tags, previews and shares through the back end', () =>
  withDrive(async ({ h, page }) => {
    const view = page.locator('[data-view="google-docs"]')
    const grid = view.getByRole('list', { name: 'Documents' })
    await grid.getByRole('button', { name: 'Budget.pdf', exact: true }).waitFor()
    await page.getByRole('combobox', { name: 'Sort' }).selectOption({ label: 'Title A–Z' })
    assert.deepEqual(await grid.locator('.card-name').allTextContents(), ['Archive', 'Garden', 'bed.png', 'Budget.pdf'])
    const tree = view.getByRole('complementary', { name: 'Folders' })
    await tree.getByRole('button', { name: 'Expand Garden' }).click()
    await tree.getByRole('button', { name: 'Seeds', exact: true }).waitFor()

    // A new folder in My Drive.
    await view.getByRole('button', { name: 'New folder' }).click()
    await page.getByTestId('dialog-input').fill('Plans')
    await page.getByTestId('dialog-ok').click()
    await grid.getByRole('button', { name: 'Plans', exact: true }).waitFor()
    const made = (await h.google.state()).files.find((f) => f.name === 'Plans')
    assert.equal(made.mimeType, folder)
    assert.deepEqual(made.parents, ['root'])

    const menuFor = async (name) => {
      await view.getByRole('button', { name: `Actions for ${name}` }).click()
      return page.getByRole('menu')
    }
    await (await menuFor('Budget.pdf')).getByRole('menuitem', { name: 'Rename' }).click()
    await page.getByTestId('dialog-input').fill('Budget 2027.pdf')
    await page.getByTestId('dialog-ok').click()
    await grid.getByRole('button', { name: 'Budget 2027.pdf', exact: true }).waitFor()
    assert.equal((await fileIn(h, 'pdf-budget')).name, 'Budget 2027.pdf')

    await (await menuFor('Budget 2027.pdf')).getByRole('menuitem', { name: 'Add star' }).click()
    await grid.locator('li', { hasText: 'Budget 2027.pdf' }).getByLabel('Starred').waitFor()
    assert.equal((await fileIn(h, 'pdf-budget')).starred, true)

    // Tags of a file that is not a Doc: its Drive properties only.
    await (await menuFor('Budget 2027.pdf')).getByRole('menuitem', { name: 'Tags…' }).click()
    const tags = page.getByRole('dialog', { name: 'Tags of Budget 2027.pdf' })
    await tags.getByRole('textbox', { name: 'Drive tags' }).fill('Finance, Deep Work')
    await tags.getByRole('button', { name: 'Save' }).click()
    await tags.waitFor({ state: 'detached' })
    const props = (await fileIn(h, 'pdf-budget')).appProperties
    assert.deepEqual(props, { 'zz_finance': '1', 'zz_deep-work': '1', zarivaTags: 'Finance,Deep Work', zarivaHasTags: 'true' })

    // Sharing asks first; the queued answer consents.
    await h.queueDialogs(['Share'])
    await (await menuFor('Budget 2027.pdf')).getByRole('menuitem', { name: 'Share…' }).click()
    const share = page.getByRole('dialog', { name: 'Share Budget 2027.pdf' })
    const people = share.getByRole('list', { name: 'People with access' })
    await people.getByText('Owner').waitFor()
    await share.getByRole('textbox', { name: 'E-mail address' }).fill('lin@example.org')
    await share.getByRole('button', { name: 'Share', exact: true }).click()
    await people.getByText('lin@example.org').waitFor()
    assert.ok((await fileIn(h, 'pdf-budget')).permissions.some((p) => p.emailAddress === 'lin@example.org' && p.role === 'reader'))
    assert.equal((await h.shownDialogs()).length, 1)
    await share.getByRole('button', { name: 'Done' }).click()
    await share.waitFor({ state: 'detached' })

    // A picture opens in the preview, downloaded through the back end.
    await grid.getByRole('button', { name: 'bed.png', exact: true }).click()
    const preview = page.getByRole('dialog', { name: 'Preview of bed.png' })
    const img = preview.getByRole('img', { name: 'bed.png' })
    await img.waitFor()
    assert.equal(await img.getAttribute('src'), `data:image/png;base64,${pixel}`)
    await preview.getByRole('button', { name: 'Close' }).click()

    // A PDF opens in the preview too: its page is drawn from the downloaded bytes.
    await grid.getByRole('button', { name: 'Budget 2027.pdf', exact: true }).click()
    const pdfPreview = page.getByRole('dialog', { name: 'Preview of Budget 2027.pdf' })
    const sheet = pdfPreview.getByRole('img', { name: 'Page 1 of 1' })
    await sheet.waitFor()
    const inked = () => sheet.evaluate((c) => {
      const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data
      let dark = 0
      for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 0 && px[i] < 100) dark++
      return dark
    })
    let dark = 0
    for (let i = 0; i < 100 && dark < 100; i++) {
      dark = await inked()
      if (dark < 100) await page.waitForTimeout(100)
    }
    assert.ok(dark >= 100, `the page shows its text (${dark} dark pixels)`)
    assert.ok((await h.google.requests()).some((r) => r.path === '/drive/v3/files/pdf-budget' && r.query.alt === 'media'))
    await pdfPreview.getByRole('button', { name: 'Close' }).click()

    // Move to a folder: the file leaves My Drive for Garden.
    await (await menuFor('Budget 2027.pdf')).getByRole('menuitem', { name: 'Move to…' }).click()
    const move = page.getByRole('dialog', { name: 'Move Budget 2027.pdf' })
    await move.getByRole('list', { name: 'Folders' }).getByRole('button', { name: 'Garden' }).click()
    await move.getByRole('button', { name: 'Seeds' }).waitFor()
    await move.getByRole('button', { name: 'Move here' }).click()
    await move.waitFor({ state: 'detached' })
    await grid.getByRole('button', { name: 'Budget 2027.pdf', exact: true }).waitFor({ state: 'detached' })
    assert.deepEqual((await fileIn(h, 'pdf-budget')).parents, ['f-garden'])
    const patch = (await h.google.requests()).filter((r) => r.method === 'PATCH' && r.path === '/drive/v3/files/pdf-budget').at(-1)
    assert.deepEqual([patch.query.addParents, patch.query.removeParents], ['f-garden', 'root'])
  }))

test('a picture pasted into a Doc is uploaded and readable by its link only until the save', () => {
  const doc = { id: 'doc-plan', name: 'Bed plan', mimeType: 'application/vnd.google-apps.document', parents: ['root'],
    modifiedTime: '2026-12-11T10:00:00.000Z' }
  const document = { documentId: 'doc-plan', revisionId: 'rev-1', body: { content: bodyContent([['NORMAL_TEXT', 'North bed.\n']]) } }
  return withDrive(async ({ h, page, context }) => {
    // The editor shows the picture by its Drive link; answer it here.
    await context.route('https://drive.google.com/**', (r) => r.fulfill({ contentType: 'image/png', body: Buffer.from(pixel, 'base64') }))
    const view = page.locator('[data-view="google-docs"]')
    await view.getByRole('list', { name: 'Documents' }).getByRole('button', { name: 'Bed plan', exact: true }).click()
    const text = page.getByLabel('Document text')
    await text.getByText('North bed.').click()
    await page.keyboard.press('End')
    await page.getByRole('status').filter({ hasText: /^Saved$/ }).waitFor()
    await text.evaluate((el, data) => {
      const clip = new DataTransfer()
      clip.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], 'sketch.png', { type: 'image/png' }))
      el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: clip, bubbles: true, cancelable: true }))
    }, pixel)
    await text.locator('img[data-source-uri]').waitFor()
    await page.getByRole('status').filter({ hasText: /^Saved$/ }).waitFor({ timeout: 15000 })

    // The picture lies in a new uploads folder in My Drive.
    const { files, documents } = await h.google.state()
    const folders = files.filter((f) => f.name === 'Zarovarazuvu Uploads')
    assert.equal(folders.length, 1)
    assert.deepEqual([folders[0].mimeType, folders[0].parents], [folder, ['root']])
    const upload = files.find((f) => f.name === 'sketch.png')
    assert.deepEqual([upload.mimeType, upload.parents], ['image/png', [folders[0].id]])
    const link = `https://drive.google.com/uc?export=view&id=${upload.id}`
    assert.equal(await text.locator('img[data-source-uri]').getAttribute('src'), link)

    // Readable by anyone while the Doc took it in, and no longer after.
    const log = await h.google.requests()
    const at = (test) => log.findIndex(test)
    const granted = at((r) => r.method === 'POST' && r.path === `/drive/v3/files/${upload.id}/permissions`)
    assert.ok(granted >= 0, 'the upload is made readable by its link')
    assert.deepEqual(log[granted].body, { role: 'reader', type: 'anyone' })
    const saved = at((r) => r.method === 'POST' && r.path === '/v1/documents/doc-plan:batchUpdate')
    const images = log[saved].body.requests.filter((r) => r.insertInlineImage).map((r) => r.insertInlineImage.uri)
    assert.deepEqual(images, [link])
    const revoked = at((r) => r.method === 'DELETE' && r.path.startsWith(`/drive/v3/files/${upload.id}/permissions/`))
    assert.ok(granted < saved && saved < revoked, `grant ${granted}, save ${saved}, revoke ${revoked}`)
    assert.deepEqual((upload.permissions ?? []).filter((p) => p.type === 'anyone'), [])
    const plan = documents.find((d) => d.documentId === 'doc-plan')
    assert.equal(Object.keys(plan.inlineObjects ?? {}).length, 1)
    assert.match(bodyText(plan.body.content), /^North bed\./)
  }, { ...seed, files: [...seed.files, doc], documents: [document] })
})

test('the zedizedus view shows the top-level Drive folders as cards', () =>
  withDrive(async ({ page }) => {
    await page.locator('[data-testid="nav-zedizedus"]').click()
    const view = page.getByRole('region', { name: 'Zedizedus' })
    const cards = view.getByRole('list', { name: 'Zedizedus' })
    await cards.locator('[data-folder="Garden"]').waitFor()
    assert.deepEqual(await cards.locator('[data-folder]').evaluateAll((els) => els.map((e) => e.dataset.folder)), ['Garden'])
    await view.getByRole('button', { name: 'Archive (1)' }).waitFor()
    await view.getByRole('button', { name: 'Open Garden' }).click()
    const garden = view.getByRole('list', { name: 'Contents of Garden' })
    await garden.getByText('sowing.txt').waitFor()
    assert.deepEqual(await garden.locator('li').allTextContents(), ['Seeds', 'sowing.txt'])
    assert.equal(await page.getByRole('button', { name: 'Connect Google Account' }).count(), 0)
  }))
