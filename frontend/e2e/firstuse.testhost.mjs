// What a new user meets first, against the real back end: a vault with front
// matter, a picture beside the notes, right-to-left text and a long note.
// Files changed by another program reach the open note without ever being
// overwritten; pictures load from the vault; front matter is not Markdown;
// the "Noticed" rail keeps to its own column; Ctrl+F in a note is the find
// bar; each paragraph takes its own direction. Real time throughout: the
// changes come through the real file watcher.
// Runs as a CTest test (tests/e2e/CMakeLists.txt); see harness.mjs for
// running it by hand.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync, rmSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { editAtEnd, useTestHosts, violations } from './harness.mjs'

// A 2×1 PNG.
const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAAEUlEQVR42mP8z8Dwn4GBgQEADQMBAZ2X4/gAAAAASUVORK5CYII=', 'base64')
const longNote = ['# Field notes', '', ...Array.from({ length: 60 }, (_, i) => `Paragraph ${i + 1}: the beds by the wall need compost before the seedlings go out, and the Reading list has two books on soil.`), ''].join('\n\n')
const fixture = {
  'Inbox.md': '# Inbox\n\nCall the printer shop\n',
  'Reading list.md': '# Reading list\n',
  '01_Projects/Garden plan.md':
    '---\ntitle: Garden plan\nsummary: Beds, seeds and a watering rota\nstatus: draft\ntags:\n  - garden\n  - spring\n---\n# Beds\n\n![Seed tray](../Attachments/seed%20tray.png)\n\n![Escape](../../outside.png)\n',
  'Attachments/seed tray.png': png,
  'Right to left.md': 'مرحبا بالعالم، كيف حالك اليوم؟\n\nשלום עולם, מה שלומך היום?\n\nA line in English.\n',
  'Field notes.md': longNote,
}
const tourDone = { 'zariva-welcome-tour-completed': '2' }

const hosts = useTestHosts({ vault: fixture })

async function open(h) {
  const opened = await h.open(hosts.browser, { storage: tourDone })
  await opened.page.locator('[data-testid="file-tree"] [role="treeitem"]').first().waitFor()
  return opened
}

async function clean({ page, problems, context }) {
  assert.deepEqual(await violations(page), [])
  assert.deepEqual(problems, [])
  await context.close()
}

const row = (page, name) => page.locator('[role="treeitem"]', { hasText: name })
const editorText = (page) => page.locator('.cm-content').innerText()
const writes = async (h) => (await h.calls()).filter((c) => c.m === 'WriteFile')
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

async function openNote(page, name, shown) {
  await row(page, name).click()
  await page.locator('.cm-content').getByText(shown).first().waitFor()
}

describe('changes made by another program', () => {
  test('reload the open note when it is clean and ask when it has unsaved edits; nothing is overwritten', async () => {
    const h = await hosts.host()
    const opened = await open(h)
    const { page } = opened
    const file = path.join(h.vaultDir, 'Inbox.md')
    await openNote(page, 'Inbox', 'Call the printer shop')

    // Clean: the note shows what the other program wrote, and nothing is written back.
    writeFileSync(file, '# Inbox\n\nCall the printer shop\nBuy stamps\n')
    await page.locator('.cm-content').getByText('Buy stamps').waitFor({ timeout: 5000 })
    await sleep(2000)
    assert.deepEqual(await writes(h), [])
    assert.equal(await page.getByTestId('note-conflict').count(), 0)

    // Edited: the user is asked, and the file keeps the other program's text meanwhile.
    await editAtEnd(page, 'Buy stamps')
    await page.keyboard.type('Mine')
    writeFileSync(file, '# Inbox\n\nTheirs')
    const bar = page.getByTestId('note-conflict')
    await bar.waitFor({ timeout: 5000 })
    await sleep(2500)
    assert.equal(readFileSync(file, 'utf8'), '# Inbox\n\nTheirs')
    assert.ok((await editorText(page)).includes('Mine'))
    await bar.getByRole('button', { name: 'Load theirs' }).click()
    await page.locator('.cm-content').getByText('Theirs').waitFor()
    assert.ok(!(await editorText(page)).includes('Mine'))
    await page.getByTestId('save-state').getByText('Saved').waitFor()

    // Keep mine writes the editor's text over what is on disk now.
    await editAtEnd(page, 'Theirs')
    await page.keyboard.type(' and mine')
    writeFileSync(file, '# Inbox\n\nTheirs again')
    await bar.waitFor({ timeout: 5000 })
    await bar.getByRole('button', { name: 'Keep mine' }).click()
    await bar.waitFor({ state: 'detached' })
    assert.equal(readFileSync(file, 'utf8'), '# Inbox\n\nTheirs and mine')
    await sleep(2000)
    assert.equal(readFileSync(file, 'utf8'), '# Inbox\n\nTheirs and mine')
    // Every write the UI made named the text it replaced; the refused ones changed nothing.
    for (const w of await writes(h)) assert.equal(w.a.length, 3, JSON.stringify(w.a))
    await clean(opened)
  })

  // How soon the row shows is a figure of bench/ui_testhost_bench.mjs.
  test('a note created outside shows in the tree, and leaves it when deleted', async () => {
    const h = await hosts.host()
    const opened = await open(h)
    const { page } = opened
    writeFileSync(path.join(h.vaultDir, 'From elsewhere.md'), '# From elsewhere\n')
    await row(page, 'From elsewhere').waitFor({ timeout: 20_000 })
    await openNote(page, 'From elsewhere', 'From elsewhere')
    rmSync(path.join(h.vaultDir, 'From elsewhere.md'))
    await row(page, 'From elsewhere').waitFor({ state: 'detached', timeout: 20_000 })
    await page.getByText('"From elsewhere.md" was deleted or moved outside the app').waitFor()
    await clean(opened)
  })
})

describe('what a note shows', () => {
  test('front matter is no heading, and a picture beside the notes loads in the preview', async () => {
    const h = await hosts.host()
    writeFileSync(path.join(h.vaultDir, '..', 'outside.png'), png)
    const opened = await open(h)
    const { page } = opened
    await row(page, '01_Projects').click()
    await openNote(page, 'Garden plan', 'Beds')
    // The editor styles the block as YAML: its lines are front-matter lines, none larger than the text.
    const lines = page.locator('.cm-line')
    const fm = page.locator('.cm-frontmatter-line')
    assert.equal(await fm.count(), 8)
    const size = (l) => l.evaluate((el) => parseFloat(getComputedStyle(el.querySelector('span') ?? el).fontSize))
    const body = await size(lines.filter({ hasText: 'Escape' }))
    for (let i = 0; i < 8; i++) assert.ok((await size(fm.nth(i))) <= body, `front matter line ${i}`)

    await page.getByLabel('Preview (Ctrl+P)').click()
    const preview = page.getByTestId('markdown-preview')
    await preview.locator('dl.front-matter').waitFor()
    assert.deepEqual(await preview.locator('h1, h2, h3, h4, h5, h6').allTextContents(), ['Beds'])
    assert.deepEqual(await preview.locator('dl.front-matter dt').allTextContents(), ['title', 'summary', 'status', 'tags'])
    assert.equal(await preview.locator('ul, hr').count(), 0)
    const tray = preview.locator('img[alt="Seed tray"]')
    await page.waitForFunction(() => document.querySelector('img[alt="Seed tray"]')?.complete)
    assert.equal(await tray.evaluate((img) => img.naturalWidth), 2)
    assert.equal(await tray.getAttribute('src'), '/vault-file/Attachments/seed%20tray.png')
    // Outside the vault the picture stays blocked: no address at all, and the route refuses it too.
    assert.equal(await preview.locator('img[alt="Escape"]').getAttribute('src'), null)
    const get = (p, headers = {}) => fetch(h.origin + p, { headers })
    assert.equal((await get('/vault-file/..%2Foutside.png')).status, 404)
    assert.equal((await get('/vault-file/Attachments/seed%20tray.png', { 'Sec-Fetch-Dest': 'document' })).status, 404)
    const served = await get('/vault-file/Attachments/seed%20tray.png')
    assert.equal(served.headers.get('content-type'), 'image/png')
    assert.deepEqual(Buffer.from(await served.arrayBuffer()), png)
    await clean(opened)
  })

  test('each paragraph takes its direction from its own text, in the editor and the preview', async () => {
    const h = await hosts.host()
    const opened = await open(h)
    const { page } = opened
    await openNote(page, 'Right to left', 'A line in English')
    const arabic = page.locator('.cm-line', { hasText: 'مرحبا' })
    assert.equal(await arabic.getAttribute('dir'), 'auto')
    assert.equal(await arabic.evaluate((el) => getComputedStyle(el).direction), 'rtl')
    const english = page.locator('.cm-line', { hasText: 'A line in English' })
    assert.equal(await english.evaluate((el) => getComputedStyle(el).direction), 'ltr')
    await page.getByLabel('Preview (Ctrl+P)').click()
    const paragraphs = page.getByTestId('markdown-preview').locator('p')
    await paragraphs.first().waitFor()
    assert.deepEqual(await paragraphs.evaluateAll((ps) => ps.map((p) => [p.getAttribute('dir'), getComputedStyle(p).direction])), [
      ['auto', 'rtl'],
      ['auto', 'rtl'],
      ['auto', 'ltr'],
    ])
    await clean(opened)
  })
})

describe('the workspace around the note', () => {
  /** What the rail covers of the note's text and of every control on screen (their visible parts). */
  async function railOverlaps(page) {
    return page.evaluate(() => {
      const railEl = document.querySelector('[data-testid="ambient-rail"]')
      const rail = railEl.getBoundingClientRect()
      const editor = document.querySelector('[data-testid="editor"] .host')?.shadowRoot
      const controls = [
        ...(editor ? editor.querySelectorAll('.cm-content') : []),
        ...document.querySelectorAll('button, [role="button"], input, textarea, [data-testid="history-panel"] li, [data-testid="history-panel"] header'),
      ].filter((el) => !railEl.contains(el) && el.getClientRects().length)
      // The part of an element its scrolling ancestors let show.
      const visible = (el) => {
        let r = el.getBoundingClientRect()
        for (let p = el.parentElement ?? el.getRootNode().host; p; p = p.parentElement ?? p.getRootNode().host) {
          if (getComputedStyle(p).overflow === 'visible') continue
          const c = p.getBoundingClientRect()
          const x = Math.max(r.x, c.x), y = Math.max(r.y, c.y)
          r = new DOMRect(x, y, Math.max(0, Math.min(r.right, c.right) - x), Math.max(0, Math.min(r.bottom, c.bottom) - y))
        }
        return r
      }
      return controls
        .map((el) => ({ el: el.getAttribute('aria-label') || el.getAttribute('class') || el.tagName, r: visible(el) }))
        .filter(({ r }) => r.width > 0 && r.height > 0 && rail.x < r.right && r.x < rail.right && rail.y < r.bottom && r.y < rail.bottom)
        .map(({ el }) => String(el))
    })
  }

  test('the Noticed rail takes its own column: it covers no text or control, with the history and chat open too', async () => {
    const h = await hosts.host()
    const opened = await open(h)
    const { page } = opened
    await openNote(page, 'Field notes', 'Paragraph 1:')
    const strip = page.getByRole('button', { name: 'Show what was noticed (1)' })
    await strip.waitFor()
    assert.deepEqual(await railOverlaps(page), [])
    await strip.click()
    await page.getByTestId('nudge').waitFor()
    assert.deepEqual(await railOverlaps(page), [])

    await page.getByTestId('open-history').click()
    await page.getByTestId('history-panel').waitFor()
    await page.getByRole('button', { name: 'Ask AI' }).click()
    await page.getByTestId('chat-panel').waitFor()
    assert.deepEqual(await railOverlaps(page), [])
    // No room beside the note with both panels open: the column went back to its rail.
    assert.ok((await page.getByTestId('ambient-rail').boundingBox()).width <= 40)
    await clean(opened)
  })

  test('Ctrl+F in the editor opens only the find bar; elsewhere it opens the vault search', async () => {
    const h = await hosts.host()
    const opened = await open(h)
    const { page } = opened
    await openNote(page, 'Inbox', 'Call the printer shop')
    await page.locator('.cm-content').click()
    await page.keyboard.press('Control+f')
    await page.locator('.cm-search').waitFor()
    await sleep(300)
    assert.equal(await page.getByTestId('search-panel').count(), 0)
    await page.keyboard.press('Escape')
    await page.getByTestId('file-tree').focus()
    await page.keyboard.press('Control+f')
    await page.getByTestId('search-panel').waitFor()
    await clean(opened)
  })
})
