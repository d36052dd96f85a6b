// Browser tests of the note workspace in Debian's Chromium. They serve two
// builds, each from a small loopback server, under the window's
// content-security policy: the app itself (no
// back end: it must start cleanly) and the sample-vault page, whose
// in-memory back end the tests drive through `window.sampleBackend`.
// Run with `npm run test:browser` (builds both first).
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { editAtEnd, env, newPage, useBrowser, violations } from './harness.mjs'

useBrowser()

const backend = (page, fn, arg) => page.evaluate(([body, a]) => new Function('b', 'a', body)(window.sampleBackend, a), [fn, arg])
const toastTexts = (page) => page.locator('[data-testid="toast"] .message').allTextContents()

const start = new Date('2026-12-21T09:00:00Z').getTime()

/** Opens the sample vault with the page's clock stopped: only runFor moves it. */
async function startPaused(page) {
  await page.clock.install({ time: start })
  await page.goto(`${env.sampleUrl}/dev/sample.html?empty`)
  // A slow load can carry the page's clock past any fixed point: pause a
  // moment after wherever it is now.
  const now = await page.evaluate(() => Date.now())
  await page.clock.pauseAt(Math.max(start + 1000, now + 1000))
  await page.clock.runFor(500)
  await page.locator('[data-testid="file-tree"]').waitFor()
}

async function openSample(page, query = '') {
  await page.goto(`${env.sampleUrl}/dev/sample.html?${query}`)
  await page.locator('[data-testid="file-tree"]').waitFor()
}

describe('without a back end', () => {
  test('starts cleanly, marks the back end unavailable and breaks no policy', async () => {
    const { page, problems, context } = await newPage()
    await page.goto(`${env.appUrl}/`)
    await page.getByTestId('backend-unavailable').waitFor()
    assert.equal(await page.title(), 'Zarovarazuvu')
    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    assert.deepEqual(await toastTexts(page), [])
    await context.close()
  })
})

describe('note workspace', () => {
  test('a first start opens the default vault and the tree lists it', async () => {
    const { page, problems, context } = await newPage()
    await openSample(page, 'empty')
    const calls = await backend(page, 'return b.calls.map((c) => c.op)')
    assert.ok(calls.indexOf('GetDefaultVaultPath') < calls.indexOf('SetVaultPath'))
    const rows = await page.locator('[role="treeitem"]').allTextContents()
    assert.deepEqual(rows.map((r) => r.trim()), ['.workspace-settings', '01_Projects', '02_Areas', 'attachments', 'Journal', 'Diagrams', 'Inbox', 'Private', 'Reading list', 'Scripts'])
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('opening and editing writes once, 1.5 s after the last key, under the policy', async () => {
    const { page, problems, context } = await newPage()
    await startPaused(page)
    await page.locator('[role="treeitem"]', { hasText: 'Inbox' }).click()
    const content = page.locator('.cm-content')
    await content.getByText('Call the printer shop').waitFor()
    await content.click()
    await page.keyboard.press('Control+End')
    for (const key of ['N', 'e', 'w']) {
      await page.keyboard.type(key)
      await page.clock.runFor(1000)
    }
    assert.equal(await backend(page, "return b.count('WriteFile')"), 0)
    assert.equal(await page.getByTestId('save-state').textContent(), 'Unsaved')
    await page.clock.runFor(499)
    assert.equal(await backend(page, "return b.count('WriteFile')"), 0)
    await page.clock.runFor(1)
    await page.getByTestId('save-state').getByText('Saved').waitFor()
    assert.equal(await backend(page, "return b.count('WriteFile')"), 1)
    assert.match(await backend(page, "return b.nodes.get('/home/ada/Notes/Inbox.md').content"), /New$/)
    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('the slash menu filters as you type and inserts the chosen block', async () => {
    const { page, context } = await newPage()
    await openSample(page, 'open=Inbox.md')
    const content = page.locator('.cm-content')
    await content.getByText('Call the printer shop').waitFor()
    await content.click()
    await page.keyboard.press('Control+End')
    await page.keyboard.type('/tab')
    const menu = page.getByTestId('slash-menu')
    assert.deepEqual((await menu.getByRole('option').allTextContents()).map((t) => t.trim()), ['Table'])
    await page.keyboard.press('Enter')
    await menu.waitFor({ state: 'detached' })
    await content.getByText('Column 1').waitFor()
    assert.equal(await content.getByText('/tab').count(), 0)

    await page.keyboard.type('\nnot a /command')
    assert.equal(await menu.count(), 0)
    await page.keyboard.type('\n/')
    await menu.waitFor()
    await page.keyboard.press('Escape')
    await menu.waitFor({ state: 'detached' })
    await context.close()
  })

  test('code blocks offer Run code by language and show the output under the block', async () => {
    const { page, context } = await newPage()
    await openSample(page, 'open=Scripts.md')
    const content = page.locator('.cm-content')
    await content.getByText('select 1;').waitFor()
    // The block headers are drawn once the code languages have loaded.
    await content.getByRole('button', { name: 'Copy' }).nth(1).waitFor()
    assert.equal(await content.getByRole('button', { name: 'Run code' }).count(), 1)
    assert.equal(await content.getByRole('button', { name: 'Copy' }).count(), 2)
    await content.getByRole('button', { name: 'Run code' }).click()
    await content.locator('.cm-run-output', { hasText: 'hello from python' }).waitFor()
    assert.equal(await backend(page, "return JSON.stringify(b.calls.find((c) => c.op === 'RunCode').args)"), JSON.stringify(['python', 'print("hello from python")']))
    await context.close()
  })

  test('creating, renaming, moving and deleting with undo', async () => {
    const { page, context } = await newPage()
    await startPaused(page)
    const row = (name) => page.locator('[role="treeitem"]', { hasText: name })

    await page.getByTestId('tree-new-note').click()
    await row('Untitled').waitFor()
    assert.equal(await page.getByTestId('note-title').inputValue(), 'Untitled')
    await page.waitForFunction(() => document.activeElement?.dataset.testid === 'note-title')

    await row('Untitled').click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'Rename' }).click()
    await page.getByTestId('dialog-input').fill('Groceries.md')
    await page.getByTestId('dialog-ok').click()
    await row('Groceries').waitFor()
    assert.equal(await page.getByTestId('note-title').inputValue(), 'Groceries')

    await row('Groceries').click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'Cut' }).click()
    await row('Journal').click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'Paste' }).click()
    await page.waitForFunction(() => window.sampleBackend.nodes.has('/home/ada/Notes/Journal/Groceries.md'))

    // Dragging onto a folder moves the entry; onto its own subfolder, nothing.
    await row('Scripts').dragTo(row('02_Areas'))
    await page.waitForFunction(() => window.sampleBackend.nodes.has('/home/ada/Notes/02_Areas/Scripts.md'))
    await row('01_Projects').click()
    await row('01_Projects').dragTo(row('Garden plan'))
    await row('02_Areas').click()
    await row('Finances').waitFor()
    await row('02_Areas').dragTo(row('Finances'))
    assert.equal(await backend(page, "return b.nodes.has('/home/ada/Notes/02_Areas/Finances')"), true)
    assert.equal(await backend(page, "return b.calls.filter((c) => c.op === 'Rename').length"), 3)

    await row('Reading list').click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'Delete' }).click()
    assert.equal(await page.getByTestId('dialog').locator('p').textContent(), 'Are you sure you want to delete "Reading list.md"?')
    await page.getByTestId('dialog-ok').click()
    await page.getByText('Deleted Reading list.md').waitFor()
    await page.clock.runFor(5000)
    await page.getByTestId('toast').filter({ hasText: 'Deleted Reading list.md' }).getByRole('button', { name: 'Undo' }).click()
    await row('Reading list').waitFor()
    await page.getByText('Restored Reading list.md').waitFor()
    await page.clock.runFor(11_000)
    assert.equal(await backend(page, "return b.nodes.has('/home/ada/Notes/Reading list.md')"), true)

    await row('Inbox').click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'Delete' }).click()
    await page.getByTestId('dialog-ok').click()
    await page.getByText('Deleted Inbox.md').waitFor()
    await page.clock.runFor(10_000)
    await page.waitForFunction(() => ![...window.sampleBackend.nodes.keys()].some((p) => p.endsWith('Inbox.md')))
    assert.equal(await backend(page, "return b.count('Delete')"), 1)
    await context.close()
  })

  test('locking with an edited encrypted note open saves it, closes it and says so', async () => {
    const { page, context } = await newPage()
    await openSample(page, 'unlocked&open=Private.md')
    await editAtEnd(page, 'secret')
    await page.keyboard.type(' kept')
    await page.getByTestId('vault-lock').click()
    await page.getByTestId('dialog-ok').click()
    await page.getByText('Vault locked -- the encrypted note was closed. Unlock to reopen it.').waitFor()
    assert.equal(await backend(page, "return b.nodes.get('/home/ada/Notes/Private.md').content"), '-----BEGIN PGP MESSAGE-----\nsecret kept')
    assert.equal(await page.getByTestId('editor').isVisible(), false)
    await context.close()
  })

  test('back-end events: scheduler-error toast and the tool confirmation card', async () => {
    const { page, context } = await newPage()
    await startPaused(page)
    await backend(page, "b.emit('scheduler-error', { job: 'daily-digest', error: 'boom' })")
    await page.getByText('Scheduled job "daily-digest" failed: boom').waitFor()
    await page.clock.runFor(7_000)
    assert.deepEqual(await toastTexts(page), ['Scheduled job "daily-digest" failed: boom'])
    // An error stays longest, then fades.
    await page.clock.runFor(2_000)
    assert.deepEqual(await toastTexts(page), [])

    await backend(page, "b.emit('tool-confirm-request', { id: 'a', tool: 'web_search', title: '', expiresAt: Date.now() + 90000 })")
    await backend(page, "b.emit('tool-confirm-request', { id: 'b', tool: 'create_note', title: 'Create a note', expiresAt: Date.now() + 30000 })")
    const card = page.getByTestId('tool-confirm-card')
    await card.getByText('Waiting for approval: Web search').waitFor()
    await card.getByText('1:30').waitFor()
    // The card ticks once a second, not in step with the request.
    await page.clock.runFor(3000)
    await card.getByText(/1:2[78]/).waitFor()
    await backend(page, "b.emit('tool-confirm-expired', { id: 'a' })")
    await card.getByText('Waiting for approval: Create a note').waitFor()
    await backend(page, "b.emit('tool-confirm-expired', { id: 'b' })")
    await card.waitFor({ state: 'detached' })
    await context.close()
  })
})
