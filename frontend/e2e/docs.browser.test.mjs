// Browser tests of the Google and iCloud document workspaces and the
// rich-text editor, over the sample page's in-memory Drive and iCloud store
// (driven through `window.sampleBackend`), under the window's policy.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { env, newPage, useBrowser, violations } from './harness.mjs'

useBrowser()

const backend = (page, fn, arg) => page.evaluate(([body, a]) => new Function('b', 'a', body)(window.sampleBackend, a), [fn, arg])
const callsOf = (page, op) => backend(page, 'return b.calls.filter((c) => c.op === a).map((c) => c.args)', op)
const save = (page) => page.keyboard.press('Control+s')

async function openDoc(page, query, name) {
  await page.goto(`${env.sampleUrl}/dev/sample.html?empty&${query}`)
  await page.getByRole('button', { name, exact: true }).click()
  const text = page.getByLabel('Document text')
  await text.waitFor()
  await page.getByRole('status').filter({ hasText: 'Saved' }).waitFor()
  return text
}

/** The texts a whole-tab rewrite inserts, in order. */
const insertedTexts = (requests) => requests.filter((r) => r.insertText).map((r) => r.insertText.text)

describe('Google document workspace', () => {
  test('lists the Drive, opens a Doc with its tabs and saves the tab as a whole rewrite', async () => {
    const { page, problems, context } = await newPage()
    await page.goto(`${env.sampleUrl}/dev/sample.html?empty&drive`)
    const grid = page.getByRole('list', { name: 'Documents' })
    await grid.waitFor()
    // Last opened by me: nothing opened yet, so folders then newest modified first.
    assert.deepEqual((await grid.locator('.card-name').allTextContents()), ['Archive', 'Garden', 'Meeting minutes', 'Community garden plan', 'Bed areas'])
    await page.getByRole('combobox', { name: 'Sort' }).selectOption({ label: 'Title A–Z' })
    assert.deepEqual((await grid.locator('.card-name').allTextContents()), ['Archive', 'Garden', 'Bed areas', 'Community garden plan', 'Meeting minutes'])

    await grid.getByRole('button', { name: 'Community garden plan', exact: true }).click()
    const text = page.getByLabel('Document text')
    await text.getByText('Beans on the trellis').click()
    await page.keyboard.press('End')
    await page.keyboard.type(' and peas')
    await save(page)
    await page.getByRole('status').filter({ hasText: 'Saved' }).waitFor()
    const [[docId, tabId, requests, fills]] = await callsOf(page, 'GoogleDocUpdateTabStructure')
    assert.equal(docId, 'doc-plan')
    assert.equal(tabId, 't.0')
    const texts = insertedTexts(requests)
    assert.ok(texts.includes('Beans on the trellis and peas'), texts.join('|'))
    // The nested item is written after one tab character; bullets are created in reverse order.
    assert.equal(texts[texts.indexOf('Stake them in May') - 1], '\t')
    assert.equal(fills.length, 1)
    assert.equal(fills[0].rows.length, 2)

    // The second tab shows its own text; back in the Drive, the Doc counts as opened.
    await page.getByRole('navigation', { name: 'Document tabs' }).getByRole('button', { name: 'Budget', exact: true }).click()
    await text.getByText('Seeds: 40 €').waitFor()
    await page.getByRole('button', { name: 'My Drive' }).first().click()
    await page.getByRole('combobox', { name: 'Sort' }).selectOption({ label: 'Last opened by me' })
    assert.equal((await grid.locator('[data-kind="doc"] .card-name').first().textContent()), 'Community garden plan')
    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('tabs are added, renamed and deleted; enlarged text is set back to normal', async () => {
    const { page, problems, context } = await newPage()
    const text = await openDoc(page, 'drive', 'Community garden plan')
    const tabs = page.getByRole('navigation', { name: 'Document tabs' })
    // An edit is saved when another tab opens, and is there on coming back.
    await text.getByText('Spades, a rake and the wheelbarrow.').click()
    await page.keyboard.press('End')
    await page.keyboard.type(' And gloves.')
    await tabs.getByRole('button', { name: 'Budget', exact: true }).click()
    await text.getByText('Seeds: 40 €').waitFor()
    assert.equal((await callsOf(page, 'GoogleDocUpdateTabStructure')).length, 1)
    await tabs.getByRole('button', { name: 'Plan', exact: true }).click()
    await text.getByText('Spades, a rake and the wheelbarrow. And gloves.').waitFor()

    await tabs.getByRole('button', { name: 'Add tab' }).click()
    await page.getByTestId('dialog-input').fill('  Notes ')
    await page.getByTestId('dialog-ok').click()
    await tabs.locator('[aria-current="page"]', { hasText: 'Notes' }).waitFor()
    assert.deepEqual(await callsOf(page, 'GoogleDocAddTab'), [['doc-plan', 'Notes', '']])

    await tabs.getByRole('button', { name: 'Notes', exact: true }).dblclick()
    await page.getByTestId('dialog-input').fill('Ideas')
    await page.getByTestId('dialog-ok').click()
    await tabs.getByRole('button', { name: 'Ideas', exact: true }).waitFor()
    const [[, newTab, title]] = await callsOf(page, 'GoogleDocRenameTab')
    assert.equal(title, 'Ideas')

    await tabs.getByRole('button', { name: 'Delete tab Ideas' }).click()
    await page.getByTestId('dialog-ok').click()
    await tabs.getByRole('button', { name: 'Ideas', exact: true }).waitFor({ state: 'detached' })
    assert.deepEqual(await callsOf(page, 'GoogleDocDeleteTab'), [['doc-plan', newTab]])

    await tabs.getByRole('button', { name: 'Budget', exact: true }).click()
    await text.getByText('Seeds: 40 €').waitFor()
    await page.getByRole('button', { name: 'Set back to normal text' }).click()
    await page.getByText('Set 2 paragraphs back to normal text').waitFor()
    assert.deepEqual(await callsOf(page, 'GoogleDocFixEnlargedText'), [['doc-plan', 't.1']])
    await page.getByRole('button', { name: 'Set back to normal text' }).waitFor({ state: 'detached' })
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('the outline opens by itself in a wide editor with three headings, and stays closed once closed', async () => {
    const { page, problems, context } = await newPage({ viewport: { width: 1920, height: 1000 } })
    await openDoc(page, 'drive', 'Community garden plan')
    const outline = page.getByRole('navigation', { name: 'Outline' })
    assert.deepEqual(await outline.getByRole('button').allTextContents(), ['Beds', 'Water', 'Tools'])
    await outline.getByRole('button', { name: 'Tools' }).click()
    await page.getByRole('button', { name: 'Outline' }).click()
    await outline.waitFor({ state: 'detached' })
    assert.equal(await page.evaluate(() => localStorage.getItem('zedizedu-doc-outline')), 'closed')
    await page.setViewportSize({ width: 1280, height: 800 })
    await page.getByRole('button', { name: 'Outline' }).click()
    await outline.waitFor()
    assert.equal(await page.evaluate(() => localStorage.getItem('zedizedu-doc-outline')), null)
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('a Doc with an equation sends only the changed stretch, and refuses a removed equation', async () => {
    const { page, problems, context } = await newPage()
    const text = await openDoc(page, 'drive', 'Bed areas')
    await text.getByText('Each bed is two metres by one.').click()
    await page.keyboard.press('End')
    await page.keyboard.type(' Roughly.')
    await save(page)
    await page.getByRole('status').filter({ hasText: 'Saved' }).waitFor()
    const segmentCalls = await callsOf(page, 'GoogleDocUpdateSegments')
    assert.equal(segmentCalls.length, 1)
    const [docId, tabId, revision, segments] = segmentCalls[0]
    assert.deepEqual([docId, tabId, revision], ['doc-math', '', 'rev-math-7'])
    assert.deepEqual(segments.map((s) => [s.start, s.end]), [[1, 49]])
    assert.ok(insertedTexts(segments[0].requests).includes('Each bed is two metres by one. Roughly.'))

    await text.locator('[data-locked-block]').click()
    await page.keyboard.press('Backspace')
    await save(page)
    await page.getByText('A locked block was moved, removed or duplicated, so nothing was saved. Undo that change, or reopen the doc.').waitFor()
    assert.equal((await callsOf(page, 'GoogleDocUpdateSegments')).length, 1)
    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('with targeted saves off, a Doc with an equation opens read-only', async () => {
    const { page, problems, context } = await newPage()
    await page.addInitScript(() => localStorage.setItem('zariva-docs-targeted-save', '0'))
    await page.goto(`${env.sampleUrl}/dev/sample.html?empty&drive&keep`)
    await page.getByRole('button', { name: 'Bed areas', exact: true }).click()
    await page.getByText("This doc has content the in-app editor can't preserve -- open it in Google Docs to edit. (equation)").waitFor()
    assert.equal(await page.getByLabel('Document text').getAttribute('contenteditable'), 'false')
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('a save refused as changed elsewhere asks to reload, and reloading loads the Doc again', async () => {
    const { page, problems, context } = await newPage()
    const text = await openDoc(page, 'drive', 'Meeting minutes')
    await backend(page, "b.failing.set('GoogleDocUpdateStructure', 'the document was changed elsewhere since it was last loaded -- reload it before saving again')")
    await text.getByText('Minutes of the December meeting.').click()
    await page.keyboard.type('x')
    await save(page)
    const alert = page.getByRole('alert')
    await alert.getByText("This document was edited elsewhere and your change wasn't saved -- reopen it to see the latest version before editing again.").waitFor()
    assert.equal((await callsOf(page, 'GoogleDocGetStructure')).length, 1)
    await backend(page, "b.failing.delete('GoogleDocUpdateStructure')")
    await alert.getByRole('button', { name: 'Reload' }).click()
    await alert.waitFor({ state: 'detached' })
    assert.equal((await callsOf(page, 'GoogleDocGetStructure')).length, 2)
    await text.getByText('Minutes of the December meeting.', { exact: true }).waitFor()
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('a pasted image is uploaded to Drive and written as an inline image', async () => {
    const { page, problems, context } = await newPage()
    // The page runs offline: Drive's image address answers with a tiny picture.
    const pixel = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64')
    await context.route('https://drive.google.com/**', (route) => route.fulfill({ contentType: 'image/png', body: pixel }))
    const text = await openDoc(page, 'drive', 'Meeting minutes')
    await text.getByText('Minutes of the December meeting.').click()
    await page.evaluate(() => {
      const data = new DataTransfer()
      data.items.add(new File([new Uint8Array([137, 80, 78, 71])], 'shot.png', { type: 'image/png' }))
      document.querySelector('.rt-content').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
    })
    await text.locator('img[src^="https://drive.google.com/uc"]').waitFor()
    const [[name, mime, data]] = await callsOf(page, 'GoogleDriveUploadImage')
    assert.deepEqual([name, mime, data], ['shot.png', 'image/png', 'iVBORw=='])
    await save(page)
    await page.getByRole('status').filter({ hasText: 'Saved' }).waitFor()
    const [[, requests]] = await callsOf(page, 'GoogleDocUpdateStructure')
    const image = requests.find((r) => r.insertInlineImage)
    assert.match(image.insertInlineImage.uri, /^https:\/\/drive\.google\.com\/uc\?export=view&id=img-/)
    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('"Search in Docs" lists what Drive finds; a Doc with content the editor cannot keep opens read-only', async () => {
    const { page, problems, context } = await newPage()
    await page.goto(`${env.sampleUrl}/dev/sample.html?empty&drive`)
    await page.getByRole('searchbox', { name: 'Search in Docs' }).fill('report')
    await page.keyboard.press('Enter')
    await page.getByRole('heading', { name: 'Results for “report”' }).waitFor()
    assert.deepEqual(await callsOf(page, 'GoogleDriveSearchFiles'), [['report', '', '']])
    await page.getByRole('button', { name: 'Annual report', exact: true }).click()
    await page.getByText("This doc has content the in-app editor can't preserve -- open it in Google Docs to edit. (drawing)").waitFor()
    assert.equal(await page.getByLabel('Document text').getAttribute('contenteditable'), 'false')
    await page.getByRole('button', { name: 'Open in Google Docs' }).click()
    assert.deepEqual(await callsOf(page, 'OpenGoogleDoc'), [['doc-report']])
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('an entry moves to a folder it then offers as recent, downloads as PDF, takes tags of both kinds; local notes migrate', async () => {
    const { page, problems, context } = await newPage()
    await page.goto(`${env.sampleUrl}/dev/sample.html?empty&drive`)
    const menuFor = async (name) => {
      await page.getByRole('button', { name: `Actions for ${name}` }).click()
      return page.getByRole('menu')
    }
    await (await menuFor('Meeting minutes')).getByRole('menuitem', { name: 'Move to…' }).click()
    const dialog = page.getByRole('dialog', { name: 'Move Meeting minutes' })
    await dialog.getByRole('list', { name: 'Folders' }).getByRole('button', { name: 'Garden' }).click()
    await dialog.getByRole('button', { name: 'Seeds' }).waitFor()
    await dialog.getByRole('button', { name: 'Move here' }).click()
    await dialog.waitFor({ state: 'detached' })
    assert.deepEqual(await callsOf(page, 'GoogleDriveMoveFile'), [['doc-minutes', 'root', 'f-garden']])
    await page.getByRole('button', { name: 'Meeting minutes', exact: true }).waitFor({ state: 'detached' })

    await (await menuFor('Bed areas')).getByRole('menuitem', { name: 'Move to…' }).click()
    await page.getByRole('list', { name: 'Recent destinations' }).getByRole('button', { name: 'Garden' }).click()
    assert.deepEqual((await callsOf(page, 'GoogleDriveMoveFile')).at(-1), ['doc-math', 'root', 'f-garden'])

    await (await menuFor('Community garden plan')).getByRole('menuitem', { name: 'Download as PDF' }).click()
    await page.getByText('Saved to /home/ada/Downloads/Community garden plan.pdf').waitFor()
    assert.deepEqual(await callsOf(page, 'GoogleDriveExportFile'), [['doc-plan', 'pdf', 'Community garden plan']])

    await (await menuFor('Community garden plan')).getByRole('menuitem', { name: 'Tags…' }).click()
    const tags = page.getByRole('dialog', { name: 'Tags of Community garden plan' })
    await tags.getByRole('textbox', { name: 'Hashtags in the footer' }).fill('#spring, #beds')
    assert.equal(await tags.getByRole('textbox', { name: 'Drive tags' }).inputValue(), 'garden')
    await tags.getByRole('button', { name: 'Save' }).click()
    await tags.waitFor({ state: 'detached' })
    assert.deepEqual(await callsOf(page, 'GoogleDocSetTags'), [['doc-plan', ['spring', 'beds']]])
    assert.deepEqual(await callsOf(page, 'GoogleDriveSetFileTags'), [])
    await backend(page, "b.emit('tag-sync-error', { fileID: 'doc-plan', error: 'rate limit exceeded' })")
    await page.getByText("Couldn't copy the tags into Drive: rate limit exceeded").waitFor()

    await page.getByRole('button', { name: 'Migrate local notes' }).click()
    await page.getByTestId('dialog-ok').click()
    await page.getByText('No notes left to migrate; 1 encrypted note skipped').waitFor()
    assert.equal((await callsOf(page, 'MigrateNotesToGoogleDocs')).length, 1)
    await page.getByRole('button', { name: 'Migrated notes' }).click()
    await page.getByRole('dialog', { name: 'Migrated notes' }).getByRole('button', { name: /Reading list/ }).click()
    await page.getByLabel('Document text').getByText('Minutes of the December meeting.').waitFor()
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('sharing lists people, changes a role, adds a person, opens the link; a refused consent says nothing', async () => {
    const { page, problems, context } = await newPage()
    await page.goto(`${env.sampleUrl}/dev/sample.html?empty&drive`)
    await page.getByRole('button', { name: 'Actions for Community garden plan' }).click()
    await page.getByRole('menuitem', { name: 'Share…' }).click()
    const share = page.getByRole('dialog', { name: 'Share Community garden plan' })
    const people = share.getByRole('list', { name: 'People with access' })
    await people.getByText('Owner').waitFor()
    await share.getByRole('combobox', { name: 'Role of Lin' }).selectOption('writer')
    await share.getByRole('textbox', { name: 'E-mail address' }).fill('bo@example.org')
    await share.getByRole('button', { name: 'Share', exact: true }).click()
    await people.getByText('bo@example.org').waitFor()
    await share.getByRole('combobox', { name: 'Anyone with the link' }).selectOption({ label: 'Viewer' })
    await backend(page, "b.failing.set('GoogleDriveAddPermission', 'sharing was cancelled')")
    await share.getByRole('textbox', { name: 'E-mail address' }).fill('cy@example.org')
    await share.getByRole('button', { name: 'Share', exact: true }).click()
    assert.deepEqual(await callsOf(page, 'GoogleDriveUpdatePermission'), [['doc-plan', 'p-lin', 'writer']])
    assert.deepEqual(await callsOf(page, 'GoogleDriveAddPermission'), [['doc-plan', 'bo@example.org', 'reader', true, ''], ['doc-plan', 'cy@example.org', 'reader', true, '']])
    assert.deepEqual(await callsOf(page, 'GoogleDriveSetLinkSharing'), [['doc-plan', 'reader']])
    await share.getByRole('button', { name: 'Done' }).click()
    await share.waitFor({ state: 'detached' })
    assert.deepEqual(await page.locator('[data-testid="toast"]').allTextContents(), [])
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('a sheet and a text file open in a preview', async () => {
    const { page, problems, context } = await newPage()
    await page.goto(`${env.sampleUrl}/dev/sample.html?empty&drive`)
    await page.getByRole('list', { name: 'Documents' }).getByRole('button', { name: 'Garden', exact: true }).click()
    await page.getByRole('button', { name: 'Harvest log', exact: true }).click()
    const preview = page.getByRole('dialog', { name: 'Preview of Harvest log' })
    await preview.getByRole('cell', { name: 'Tomatoes' }).waitFor()
    await preview.getByRole('tab', { name: 'Last year' }).click()
    await preview.getByRole('cell', { name: '9' }).waitFor()
    assert.deepEqual(await callsOf(page, 'GoogleSheetsPreview'), [['sheet-harvest', ''], ['sheet-harvest', 'Last year']])
    await preview.getByRole('button', { name: 'Close' }).click()
    await page.getByRole('button', { name: 'seeds.txt', exact: true }).click()
    await page.getByRole('dialog', { name: 'Preview of seeds.txt' }).getByText('Beans\nPeas\nChard').waitFor()
    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('a failing Drive or Docs service shows the back end\'s text as it stands', async () => {
    const { page, problems, context } = await newPage()
    await page.addInitScript(() => {
      // Set before the view mounts: the listing fails the way a Drive service that did not start answers.
      window.addEventListener('DOMContentLoaded', () => window.sampleBackend?.failing.set('GoogleDriveListChildren', 'google drive is unavailable in this session'))
    })
    await page.goto(`${env.sampleUrl}/dev/sample.html?empty&drive`)
    await page.getByRole('heading', { name: 'google drive is unavailable in this session', exact: true }).first().waitFor()

    // A Doc whose structure cannot be read shows that text in place of the editor.
    await backend(page, "b.failing.delete('GoogleDriveListChildren'); b.failing.set('GoogleDocGetStructure', 'google docs is unavailable in this session')")
    await page.getByRole('button', { name: 'Try again' }).first().click()
    await page.getByRole('button', { name: 'Bed areas', exact: true }).click()
    await page.getByRole('heading', { name: 'google docs is unavailable in this session', exact: true }).waitFor()
    assert.deepEqual(problems, [])
    await context.close()
  })
})

describe('without an account', () => {
  for (const [provider, button, text] of [
    ['google', 'Connect Google Account', 'GoogleConnect is unavailable in this session'],
    ['icloud', 'Connect iCloud Account', 'ICloudAuthConnect is unavailable in this session'],
  ]) {
    test(`${provider}: offers "${button}"; a sign-in that is unavailable shows its text verbatim`, async () => {
      const { page, problems, context } = await newPage()
      await page.goto(`${env.sampleUrl}/dev/sample.html?empty&provider=${provider}`)
      await page.getByRole('button', { name: button }).click()
      await page.getByRole('heading', { name: text, exact: true }).waitFor()
      assert.deepEqual(problems, [])
      await context.close()
    })
  }
})

describe('iCloud and shared documents', () => {
  test('an iCloud document opens in the editor and is saved whole as its content', async () => {
    const { page, problems, context } = await newPage()
    const text = await openDoc(page, 'icloud', 'Packing list')
    await text.getByText('Rain jacket').click()
    await page.keyboard.press('End')
    await page.keyboard.type(' and hat')
    await save(page)
    await page.getByRole('status').filter({ hasText: 'Saved' }).waitFor()
    const [[id, content]] = await callsOf(page, 'ICloudDocsUpdateContent')
    assert.equal(id, 'ck-list')
    assert.match(content, /<h1>Packing list<\/h1>.*<li><p>Rain jacket and hat<\/p><\/li>/)

    await page.getByRole('button', { name: 'Open in Pages' }).click()
    await page.waitForFunction(() => window.sampleBackend.calls.some((c) => c.op === 'OpenAppleWorkspaceApp'))
    assert.deepEqual(await callsOf(page, 'OpenAppleWorkspaceApp'), [['pages', 'Packing list', 'Packing list\nBoots\nRain jacket and hat']])

    // Back in the listing, the document moves into a folder.
    await page.getByRole('button', { name: 'iCloud Drive' }).first().click()
    await page.getByRole('button', { name: 'Actions for Ideas' }).click()
    await page.getByRole('menuitem', { name: 'Move to…' }).click()
    await page.getByRole('dialog').getByRole('button', { name: 'Trips' }).click()
    await page.getByRole('dialog').getByRole('button', { name: 'Move here' }).click()
    await page.getByRole('button', { name: 'Ideas', exact: true }).waitFor({ state: 'detached' })
    assert.deepEqual(await callsOf(page, 'ICloudDocsMove'), [['ck-notes', 'cf-trips']])
    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('a Doc shared with me opens in the rich-text editor, with its comment threads', async () => {
    const { page, problems, context } = await newPage()
    await page.goto(`${env.sampleUrl}/dev/sample.html?empty&drive`)
    await page.getByTestId('shared-with-me').click()
    const view = page.locator('[data-view="shared"]')
    await view.getByRole('button', { name: 'Garden rota', exact: true }).click()
    await page.getByLabel('Document text').getByText('Saturdays: Ada and Lin.').waitFor()
    assert.deepEqual((await callsOf(page, 'GoogleDocGetStructure')).map((a) => a[0]), ['doc-rota'])

    await view.getByRole('button', { name: 'Comments' }).click()
    const comments = page.getByRole('complementary', { name: 'Comments' })
    await comments.getByText('Can we swap the first Saturday?').waitFor()
    await comments.getByText('Fine by me.').waitFor()
    await comments.getByRole('textbox', { name: 'Reply to Lin' }).fill('Swapped.')
    await comments.getByRole('button', { name: 'Resolve' }).click()
    await comments.getByRole('button', { name: 'Reopen' }).waitFor()
    await comments.getByRole('textbox', { name: 'New comment' }).fill('Who brings the hose?')
    await comments.getByRole('button', { name: 'Comment', exact: true }).click()
    await comments.getByText('Who brings the hose?').waitFor()
    assert.deepEqual(await callsOf(page, 'GoogleDocReplyComment'), [['doc-rota', 'c-lin', 'Swapped.', 'resolve']])
    assert.deepEqual(await callsOf(page, 'GoogleDocAddComment'), [['doc-rota', 'Who brings the hose?']])
    assert.deepEqual(problems, [])
    await context.close()
  })
})
