// Browser tests of the note preview, the side panels and the chat panel in
// Debian's Chromium, over the sample-vault page and its in-memory back end
// (`window.sampleBackend`), served under the window's content-security policy.
// Run with `npm run test:browser` (builds first).
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { cp, readFile, rm } from 'node:fs/promises'
import { fileURLToPath } from 'node:url'
import path from 'node:path'
import { chromium } from 'playwright-core'

const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)))
let server
let browser
let sampleUrl

const policy =
  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob: https:; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"
// The window answers files under /drawio/ with the diagram editor's own policy, which lets them be framed.
const diagramPolicy =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'self'"
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff', '.ttf': 'font/ttf', '.svg': 'image/svg+xml', '.png': 'image/png' }

const stubDir = path.join(root, 'dist-sample', 'drawio')

before(async () => {
  const dir = path.join(root, 'dist-sample')
  // The diagram editor's page tree is not bundled; a stub page stands in for it.
  await cp(path.join(root, 'e2e', 'drawio-stub'), stubDir, { recursive: true })
  server = createServer(async (req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname)
    const file = path.join(dir, urlPath)
    if (!file.startsWith(dir + path.sep)) return void res.writeHead(403).end()
    try {
      const body = await readFile(file)
      const csp = urlPath.startsWith('/drawio/') ? diagramPolicy : policy
      res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': csp })
      res.end(body)
    } catch {
      res.writeHead(404).end()
    }
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  sampleUrl = `http://127.0.0.1:${server.address().port}`
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox'] })
})

after(async () => {
  await browser?.close()
  server?.close()
  await rm(stubDir, { recursive: true, force: true })
})

async function newPage() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(e.message))
  await page.addInitScript(() => {
    window.__violations = []
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.sourceFile}`))
  })
  return { page, errors, context }
}

const backend = (page, body, arg) => page.evaluate(([b, a]) => new Function('b', 'a', b)(window.sampleBackend, a), [body, arg])
const ops = (page, names) => backend(page, 'return b.calls.filter((c) => a.includes(c.op)).map((c) => [c.op, ...c.args])', names)
const toastTexts = (page) => page.locator('[data-testid="toast"] .message').allTextContents()
const notesRoot = '/home/ada/Notes'

async function openSample(page, query = '') {
  await page.goto(`${sampleUrl}/dev/sample.html?${query}`)
  await page.locator('[data-testid="file-tree"]').waitFor()
}

describe('note preview', () => {
  test('clicks open notes, outside links and vault files', async () => {
    const { page, errors, context } = await newPage()
    await openSample(page, 'open=Diagrams.md&preview')
    const preview = page.getByTestId('markdown-preview')
    await preview.locator('.code-block .block-bar').waitFor()
    await preview.getByText('https://example.org').click()
    await preview.getByText('the photo').click()
    await preview.getByText('Nowhere').click()
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="toast"]').length > 0)
    assert.deepEqual(await toastTexts(page), ['No note named "Nowhere" in this vault'])
    await preview.getByText('planted bed').click()
    await page.getByText('Garden plan', { exact: true }).first().waitFor()
    assert.deepEqual(await ops(page, ['BrowserOpenURL', 'OpenVaultFile']), [
      ['BrowserOpenURL', 'https://example.org/'],
      ['OpenVaultFile', `${notesRoot}/attachments/photo.png`],
    ])
    const reads = await ops(page, ['ReadFile'])
    assert.deepEqual(reads.at(-1), ['ReadFile', `${notesRoot}/01_Projects/Garden plan.md`])
    assert.deepEqual(errors, [])
    await context.close()
  })

  test('renders the diagram, the formulas and the highlighted code once asked for', async () => {
    const { page, errors, context } = await newPage()
    await openSample(page, 'open=Diagrams.md&preview')
    const preview = page.getByTestId('markdown-preview')
    await preview.locator('.mermaid-block.rendered svg').waitFor()
    await preview.locator('.katex-display').waitFor()
    await preview.locator('pre.shiki.highlighted').waitFor()
    assert.equal(await preview.locator('.katex').count(), 2)
    assert.equal(await preview.locator('script, style, iframe').count(), 0)
    // The kept declaration of the styled span arrives through the CSS object model; the url( one never does.
    const styled = await preview.getByText('Styled text').evaluate((el) => [el.style.color, el.style.background])
    assert.deepEqual(styled, ['rgb(197, 34, 31)', ''])
    assert.deepEqual(errors, [])
    await context.close()
  })

  test('a raw script block shows as text and never runs', async () => {
    const { page, errors, context } = await newPage()
    await openSample(page, 'open=Inbox.md')
    await page.locator('.cm-content').click()
    await page.keyboard.press('Control+End')
    await page.keyboard.type('\n<script>window.ran = 1</script>\n\nx <img src="nowhere.png" onerror="window.ran = 2"> y\n')
    await page.getByLabel('Preview (Ctrl+P)').click()
    const preview = page.getByTestId('markdown-preview')
    await preview.getByText('<script>window.ran = 1</script>').waitFor()
    await page.waitForTimeout(300)
    assert.equal(await page.evaluate(() => window.ran), undefined)
    assert.equal(await preview.locator('script').count(), 0)
    assert.deepEqual(await preview.locator('img').evaluateAll((imgs) => imgs.map((i) => i.getAttributeNames())), [['src']])
    // Parsing the text in the sanitiser's detached document may report the
    // handler as blocked; nothing else may be.
    const violations = await page.evaluate(() => window.__violations)
    assert.deepEqual(violations.filter((v) => !v.startsWith('script-src-attr')), [])
    assert.deepEqual(errors, [])
    await context.close()
  })
})

describe('diagram editor', () => {
  test('loads the diagram, reports an export that never comes, then inserts the answer', async () => {
    const { page, errors, context } = await newPage()
    await page.clock.install()
    await openSample(page, 'open=Diagrams.md&preview')
    const img = page.locator('img.drawio-image')
    const before = await img.getAttribute('src')
    await img.focus()
    await page.keyboard.press('Enter')
    const modal = page.getByTestId('drawio-modal')
    const insert = modal.getByRole('button', { name: 'Insert' })
    await page.waitForFunction(() => !document.querySelector('[data-testid="drawio-modal"] .btn-primary')?.disabled)
    await insert.click()
    await page.clock.fastForward(29_000)
    assert.equal(await modal.getByRole('alert').count(), 0)
    await page.clock.fastForward(1_500)
    await modal.getByText("The diagram editor didn't respond -- try again").waitFor()
    assert.equal(await img.getAttribute('src'), before)
    await insert.click()
    await modal.waitFor({ state: 'detached' })
    assert.match(await img.getAttribute('src'), /^data:image\/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB/)
    assert.deepEqual(errors, [])
    await context.close()
  })
})

describe('sketch editor', () => {
  test('a sketch keeps its scene and reopens from the preview to be edited again', async () => {
    const { page, errors, context } = await newPage()
    await openSample(page, 'open=Inbox.md')
    await page.locator('.cm-content').click()
    await page.keyboard.press('Control+End')
    await page.getByLabel('Insert').click()
    await page.getByRole('menuitem', { name: 'Sketch' }).click()
    const editor = page.getByTestId('sketch-editor')
    const canvas = editor.locator('canvas.interactive')
    await canvas.waitFor()
    assert.equal(await editor.getAttribute('data-opened-elements'), '0')
    const draw = async (x, y) => {
      await editor.getByTestId('toolbar-rectangle').check({ force: true })
      await page.mouse.move(x, y)
      await page.mouse.down()
      await page.mouse.move(x + 120, y + 80, { steps: 5 })
      await page.mouse.up()
    }
    const box = await canvas.boundingBox()
    await draw(box.x + 200, box.y + 200)
    await editor.getByRole('button', { name: 'Insert' }).click()
    await editor.waitFor({ state: 'detached' })
    const text = () => page.locator('.cm-content').textContent()
    const first = (await text()).match(/!\[Excalidraw Diagram\]\((data:image\/png;base64,[A-Za-z0-9+/=]+)\)/)?.[1]
    assert.ok(first, 'the sketch is written into the note as a PNG data URI')

    await page.getByLabel('Preview (Ctrl+P)').click()
    const img = page.getByTestId('markdown-preview').locator('img.sketch-image')
    await img.dblclick()
    await canvas.waitFor()
    assert.equal(await editor.getAttribute('data-opened-elements'), '1')
    await draw(box.x + 420, box.y + 260)
    await editor.getByRole('button', { name: 'Insert' }).click()
    await editor.waitFor({ state: 'detached' })
    const second = await img.getAttribute('src')
    assert.notEqual(second, first)
    // The edited sketch replaced the earlier one in place and opens with both shapes.
    await img.focus()
    await page.keyboard.press('Enter')
    await canvas.waitFor()
    assert.equal(await editor.getAttribute('data-opened-elements'), '2')
    assert.deepEqual(errors, [])
    await context.close()
  })
})

describe('suggestion rail', () => {
  test('a mention of another note gets a nudge whose Link action links it', async () => {
    const { page, errors, context } = await newPage()
    await openSample(page, 'open=Inbox.md')
    await page.locator('.cm-content').click()
    await page.keyboard.press('Control+End')
    await page.keyboard.type('\nAsk about the reading list, Q3 and the untitled one.')
    // A narrow rail beside the note counts what was noticed; it opens into its column.
    await page.getByRole('button', { name: 'Show what was noticed (1)' }).click()
    const rail = page.getByTestId('ambient-rail')
    assert.deepEqual(await rail.getByTestId('nudge').locator('.detail').allTextContents(), ['Reading list'])
    await rail.getByRole('button', { name: 'Link' }).click()
    await page.locator('.cm-content').getByText('[[Reading list]]').waitFor()
    await rail.getByText('Nothing noticed in this note.').waitFor()
    assert.ok((await toastTexts(page)).includes('Linked [[Reading list]]'))
    assert.deepEqual(errors, [])
    await context.close()
  })
})

describe('version history', () => {
  test('restoring saves the unsaved edits first, then reopens the note', async () => {
    const { page, errors, context } = await newPage()
    await openSample(page)
    const note = `${notesRoot}/01_Projects/Garden plan.md`
    await backend(page, "b.versions.set(a, [{ meta: { id: 'v1', timestamp: '2026-12-20T10:00:00Z', size: 2048, encrypted: false }, content: '# Garden plan\\n\\nOld text\\n' }])", note)
    await page.locator('.cm-content').click()
    await page.keyboard.press('Control+End')
    await page.keyboard.type('fresh line')
    await page.getByTestId('open-history').click()
    const panel = page.getByTestId('history-panel')
    await panel.getByText('2.0 KB').waitFor()
    await panel.getByTestId('history-diff').getByText('fresh line').waitFor()
    await panel.getByTestId('restore-version').click()
    await page.getByTestId('dialog').getByText('Restore this version?').waitFor()
    await page.getByTestId('dialog-ok').click()
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="toast"] .message')].some((m) => m.textContent === 'Version restored'))
    const writes = await ops(page, ['WriteFile', 'RestoreNoteVersion'])
    assert.equal(writes.length, 2)
    assert.deepEqual(writes[0].slice(0, 2), ['WriteFile', note])
    assert.match(writes[0][2], /fresh line$/)
    assert.deepEqual(writes[1], ['RestoreNoteVersion', note, 'v1'])
    assert.deepEqual(await page.locator('.cm-line').allTextContents(), ['# Garden plan', '', 'Old text', ''])
    assert.equal(await panel.count(), 0)
    assert.deepEqual(errors, [])
    await context.close()
  })
})

describe('search panel', () => {
  test('searches after 200 ms of quiet, once per pause', async () => {
    const { page, errors, context } = await newPage()
    const start = new Date('2026-12-21T09:00:00Z').getTime()
    await page.clock.install({ time: start })
    await page.goto(`${sampleUrl}/dev/sample.html?empty`)
    // A slow load can carry the page's clock past any fixed point.
    const now = await page.evaluate(() => Date.now())
    await page.clock.pauseAt(Math.max(start + 1000, now + 1000))
    await page.clock.runFor(500)
    await page.locator('[data-testid="file-tree"]').waitFor()
    await page.locator('.search').first().click()
    const input = page.getByTestId('search-input')
    await input.pressSequentially('gar')
    await page.clock.runFor(199)
    assert.deepEqual(await ops(page, ['Search']), [])
    await page.clock.runFor(2)
    assert.deepEqual(await ops(page, ['Search']), [['Search', 'gar', 50]])
    await input.pressSequentially('d')
    await page.clock.runFor(150)
    await input.pressSequentially('en')
    await page.clock.runFor(199)
    assert.equal((await ops(page, ['Search'])).length, 1)
    await page.clock.runFor(2)
    assert.deepEqual((await ops(page, ['Search'])).at(-1), ['Search', 'garden', 50])
    await page.getByTestId('search-result').first().waitFor()
    assert.ok((await page.getByTestId('search-result').allTextContents()).some((t) => t.includes('Garden plan')))
    await input.fill('')
    await page.clock.runFor(500)
    assert.equal((await ops(page, ['Search'])).length, 2)
    assert.equal(await page.getByTestId('search-result').count(), 0)
    assert.deepEqual(errors, [])
    await context.close()
  })
})

describe('chat panel', () => {
  async function openChat(page) {
    await openSample(page)
    await backend(page, 'b.aiAvailable = true')
    await page.getByLabel('Ask AI').click()
    return page.getByTestId('chat-input')
  }
  const answers = (page) => page.locator('[data-testid="chat-messages"] .msg.assistant .bubble').allTextContents()

  test('routes through the tools with a vault and sends the last 19 messages after 30 exchanges', async () => {
    const { page, errors, context } = await newPage()
    const input = await openChat(page)
    for (let i = 0; i < 30; i++) {
      await input.fill(`q${i}`)
      await input.press('Enter')
      await page.locator('.msg.assistant .bubble', { hasText: `Answer to q${i}` }).waitFor()
    }
    await input.fill('last')
    await input.press('Enter')
    await page.locator('.msg.assistant .bubble', { hasText: 'Answer to last' }).waitFor()
    const calls = await ops(page, ['AIChat', 'AIChatWithTools'])
    assert.equal(calls.length, 31)
    assert.ok(calls.every((c) => c[0] === 'AIChatWithTools'))
    const [, context0, question, history] = calls.at(-1)
    assert.equal(question, 'last')
    assert.match(context0, /^# Garden plan/)
    const sent = JSON.parse(history)
    assert.equal(sent.length, 19)
    assert.deepEqual(sent.at(-1), { role: 'assistant', content: 'Answer to q29' })
    assert.deepEqual(errors, [])
    await context.close()
  })

  test('stop ignores a late answer; a failure can be retried', async () => {
    const { page, errors, context } = await newPage()
    const input = await openChat(page)
    await backend(page, "b.latencies.set('AIChatWithTools', 800)")
    await input.fill('slow')
    await input.press('Enter')
    await page.getByRole('button', { name: 'Stop' }).click()
    await page.waitForTimeout(1200)
    assert.deepEqual(await answers(page), [''])
    await backend(page, "b.latencies.clear(); b.failing.set('AIChatWithTools', 'provider said no')")
    await input.fill('again')
    await input.press('Enter')
    await page.getByTestId('chat-error').getByText('provider said no').waitFor()
    await backend(page, 'b.failing.clear()')
    await page.getByTestId('chat-error').getByRole('button', { name: 'Retry' }).click()
    await page.locator('.msg.assistant .bubble', { hasText: 'Answer to again' }).waitFor()
    assert.equal(await page.getByTestId('chat-error').count(), 0)
    assert.deepEqual(await page.locator('.msg.user .bubble').allTextContents(), ['slow', 'again'])
    assert.deepEqual(errors, [])
    await context.close()
  })

  test('shows the unavailable state while the assistant is not there', async () => {
    const { page, errors, context } = await newPage()
    await openSample(page)
    await page.getByLabel('Ask AI').click()
    await page.getByTestId('chat-input').fill('hello')
    await page.getByTestId('chat-input').press('Enter')
    await page.getByTestId('chat-error').getByText('AIChatWithTools is unavailable in this session').waitFor()
    assert.deepEqual(errors, [])
    await context.close()
  })

  test('an injected tool-confirm-request shows the consent card until it expires', async () => {
    const { page, errors, context } = await newPage()
    await openSample(page)
    await backend(page, "b.emit('tool-confirm-request', { id: 'c1', tool: 'create_event', title: '', expiresAt: Date.now() + 90000 })")
    const card = page.getByTestId('tool-confirm-card')
    await card.getByText('Waiting for approval: Create event').waitFor()
    assert.match(await card.innerText(), /1:(29|30)/)
    await backend(page, "b.emit('tool-confirm-expired', { id: 'c1' })")
    await card.waitFor({ state: 'detached' })
    assert.deepEqual(errors, [])
    await context.close()
  })
})
