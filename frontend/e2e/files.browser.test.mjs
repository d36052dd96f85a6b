// Browser tests of the zedizedus view over Google Drive and iCloud Drive,
// over the sample page's in-memory Drive and iCloud store.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { env, newPage, useBrowser } from './harness.mjs'

useBrowser()

const calls = (page, op) => page.evaluate((op) => window.sampleBackend.calls.filter((c) => c.op === op).map((c) => c.args), op)
const toast = (page, text) => page.getByTestId('toast').filter({ hasText: text }).waitFor()
const names = (list) => list.locator('[data-folder]').evaluateAll((els) => els.map((e) => e.dataset.folder))

/**
 * The sample page with `query`; `seed` runs against the fake back end
 * before the zedizedus view is opened from the sidebar.
 */
async function openView(query, seed = '') {
  const { page, problems, context } = await newPage()
  await page.goto(`${env.sampleUrl}/dev/sample.html?empty&${query}`)
  await page.waitForFunction(() => window.sampleBackend)
  if (seed) await page.evaluate((body) => new Function('b', body)(window.sampleBackend), seed)
  await page.getByRole('button', { name: 'Zedizedus', exact: true }).first().click()
  const view = page.getByRole('region', { name: 'Zedizedus' })
  await view.waitFor()
  await page.waitForFunction(() => !document.body.innerText.includes('Loading…'))
  return { page, problems, context, view }
}

// A shortcut to the Seeds folder at the top of the Drive, and one shared drive.
const driveExtras = `
  b.drive.files.push({ id: 's-team', name: 'Team folder', mimeType: 'application/vnd.google-apps.shortcut', parents: ['root'], shortcutDetails: { targetId: 'f-seeds', targetMimeType: 'application/vnd.google-apps.folder' } })
  b.drive.file('doc-board', 'Board minutes', 'application/vnd.google-apps.document', 'sd-board')
  b.sharedDrives = [{ id: 'sd-board', name: 'Board' }]
`

describe('zedizedus view over Google Drive', () => {
  test('lists folders, shortcuts and shared drives as cards and opens them', async () => {
    const { page, problems, context, view } = await openView('drive', driveExtras)
    assert.equal(await view.getAttribute('data-view'), 'google-zedizedus')
    assert.deepEqual(await names(view.getByRole('list', { name: 'Zedizedus' })), ['Garden', 'Team folder'])
    assert.deepEqual(await names(view.getByRole('list', { name: 'Shared drives' })), ['Board'])
    assert.equal(await view.locator('[data-folder="Team folder"] .meta').first().textContent(), 'Shortcut')
    // "Archive" starts in the archive group; taking it out is remembered.
    await view.getByRole('button', { name: 'Archive (1)' }).click()
    await view.getByRole('button', { name: 'Move Archive out of the archive' }).click()
    assert.deepEqual(await names(view.getByRole('list', { name: 'Zedizedus' })), ['Archive', 'Garden', 'Team folder'])
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('zariva-zedizedu-archived'))), { 'drive:f-archive': false })

    // A folder lists its contents, its subfolders open further; a shortcut opens its target.
    await view.getByRole('button', { name: 'Open Garden' }).click()
    const garden = view.getByRole('list', { name: 'Contents of Garden' })
    assert.deepEqual(await garden.locator('li').allTextContents(), ['Seeds', 'Harvest log', 'Seed order', 'seeds.txt'])
    await garden.getByRole('button', { name: 'Seeds', exact: true }).click()
    await view.getByText('This folder is empty').waitFor()
    assert.equal(await view.getByRole('navigation', { name: 'Folder path' }).innerText(), 'Zedizedus\nGarden\nSeeds')
    await view.getByRole('button', { name: 'Zedizedus', exact: true }).click()
    await view.getByRole('button', { name: 'Open Board' }).click()
    assert.deepEqual(await view.getByRole('list', { name: 'Contents of Board' }).locator('li').allTextContents(), ['Board minutes'])
    await view.getByRole('button', { name: 'Open in Google Docs: Board minutes' }).click()
    assert.deepEqual(await calls(page, 'OpenGoogleDoc'), [['doc-board']])
    await view.getByRole('button', { name: 'Zedizedus', exact: true }).click()
    await view.getByRole('button', { name: 'Open Team folder' }).click()
    await view.getByRole('navigation', { name: 'Folder path' }).getByText('Team folder').waitFor()
    assert.deepEqual((await calls(page, 'GoogleDriveListChildren')).at(-1), ['f-seeds'])
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('renames, trashes after confirming and makes a new folder', async () => {
    const { page, problems, context, view } = await openView('drive', driveExtras)
    // Shared drives are opened and archived only.
    assert.equal(await view.getByRole('button', { name: 'Rename Board' }).count(), 0)
    await view.getByRole('button', { name: 'Rename Garden' }).click()
    assert.equal(await page.getByTestId('dialog-input').inputValue(), 'Garden')
    await page.getByTestId('dialog-input').fill(' Allotment ')
    await page.getByTestId('dialog-ok').click()
    await toast(page, 'Renamed to Allotment')
    assert.deepEqual(await calls(page, 'GoogleDriveRenameFile'), [['f-garden', 'Allotment']])
    await view.locator('[data-folder="Allotment"]').waitFor()

    await view.getByRole('button', { name: 'Move Team folder to the trash' }).click()
    const dialog = page.getByTestId('dialog')
    assert.match(await dialog.innerText(), /Move "Team folder" to the trash\?[\s\S]*the folder it points to stays/)
    await page.getByTestId('dialog-cancel').click()
    assert.deepEqual(await calls(page, 'GoogleDocsTrash'), [])
    await view.getByRole('button', { name: 'Move Team folder to the trash' }).click()
    await page.getByTestId('dialog-ok').click()
    await toast(page, 'Moved Team folder to the trash')
    assert.deepEqual(await calls(page, 'GoogleDocsTrash'), [['s-team']])
    assert.deepEqual(await names(view.getByRole('list', { name: 'Zedizedus' })), ['Allotment'])

    await view.getByRole('button', { name: 'New zedizedu' }).click()
    assert.match(await dialog.innerText(), /Creates a folder in your Google Drive/)
    await page.getByTestId('dialog-input').fill('allotment')
    await page.getByTestId('dialog-ok').click()
    await toast(page, 'A zedizedu named "allotment" already exists.')
    await view.getByRole('button', { name: 'New zedizedu' }).click()
    await page.getByTestId('dialog-input').fill('Plots')
    await page.getByTestId('dialog-ok').click()
    await toast(page, 'Created zedizedu: Plots')
    assert.deepEqual(await calls(page, 'GoogleDriveCreateFolder'), [['Plots', '']])
    assert.deepEqual(await names(view.getByRole('list', { name: 'Zedizedus' })), ['Allotment', 'Plots'])
    assert.deepEqual(problems, [])
    await context.close()
  })
})

describe('zedizedus view over iCloud Drive', () => {
  test('lists the iCloud Drive folders as cards, opens one and makes a new one', async () => {
    const { page, problems, context, view } = await openView('icloud', "b.icloud.folders.push({ id: 'cf-recipes', name: 'Recipes' }, { id: 'cf-alps', name: 'Alps', parentId: 'cf-trips' })")
    assert.equal(await view.getAttribute('data-view'), 'files')
    assert.deepEqual(await names(view.getByRole('list', { name: 'Zedizedus' })), ['Recipes', 'Trips'])
    assert.equal(await view.getByRole('button', { name: /^Rename|trash$/ }).count(), 0)
    await view.getByRole('button', { name: 'Open Trips' }).click()
    assert.deepEqual(await view.getByRole('list', { name: 'Contents of Trips' }).locator('li').allTextContents(), ['Alps'])
    await view.getByRole('button', { name: 'Zedizedus', exact: true }).click()
    await view.getByRole('button', { name: 'New zedizedu' }).click()
    await page.getByTestId('dialog-input').fill('Garden')
    await page.getByTestId('dialog-ok').click()
    await toast(page, 'Created zedizedu: Garden')
    assert.deepEqual(await calls(page, 'ICloudDriveCreateFolder'), [['Garden', '']])
    assert.deepEqual(await names(view.getByRole('list', { name: 'Zedizedus' })), ['Garden', 'Recipes', 'Trips'])
    assert.deepEqual(problems, [])
    await context.close()
  })
})

describe('zedizedus view without its account or service', () => {
  const cases = [
    { name: 'Google without an account', query: 'provider=google', text: 'Not connected', button: 'Connect Google Account' },
    { name: 'iCloud without an account', query: 'provider=icloud', text: 'Not connected', button: 'Connect iCloud Account' },
    { name: 'Drive unavailable', query: 'drive', seed: "b.failing.set('GoogleDriveListDrives', 'google drive is unavailable in this session')", text: 'google drive is unavailable in this session' },
    { name: 'iCloud Drive unavailable', query: 'icloud', seed: "b.failing.set('ICloudDriveListChildren', 'iCloud drive is unavailable in this session')", text: 'iCloud drive is unavailable in this session' },
  ]
  for (const c of cases) {
    test(c.name, async () => {
      const { problems, context, view } = await openView(c.query, c.seed)
      assert.equal((await view.getByRole('status').locator('h2').textContent()).trim(), c.text)
      assert.equal(await view.getByRole('button', { name: 'New zedizedu' }).count(), 0)
      if (c.button) await view.getByRole('button', { name: c.button }).waitFor()
      assert.deepEqual(problems, [])
      await context.close()
    })
  }
})
