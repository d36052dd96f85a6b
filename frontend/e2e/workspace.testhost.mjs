// The note workspace against the real back end: each test starts the test
// host on a temporary HOME with a small vault, opens the embedded UI in
// Debian's Chromium with the page clock under control, works through the UI
// and checks the vault on disk and the test host's call log. Every test
// expects no policy violation, page error or console error.
// CTest runs this file twice (tests/e2e/CMakeLists.txt): with
// ZEDIZEDU_CSP_ENFORCE unset and set; the policy is enforced either way, so a
// violation also breaks what it blocks. See harness.mjs for running it by hand.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { editAtEnd, useTestHosts, violations } from './harness.mjs'

const start = new Date('2026-12-21T09:00:00Z').getTime()
const fixture = {
  'Inbox.md': '# Inbox\n\nCall the printer shop\n',
  'Reading list.md': '# Reading list\n',
  'Journal/2026-12-20.md': '# Sunday\n',
  '01_Projects/Garden plan.md': '# Garden plan\n',
  'Archive/': null,
}
const tourDone = { 'zariva-welcome-tour-completed': '2' }

const hosts = useTestHosts({ vault: fixture })
const host = hosts.host

/**
 * Opens the UI of host h and waits for the tree. With `paused`, the page's
 * clock stands still after loading so that only runFor moves it.
 */
async function open(h, { paused = false, storage = tourDone, wait = '[data-testid="file-tree"] [role="treeitem"]' } = {}) {
  const opened = await h.open(hosts.browser, { clock: start, storage })
  const headers = opened.response.headers()
  assert.ok(headers['content-security-policy'], 'the page comes with its policy enforced')
  assert.equal(headers['content-security-policy-report-only'], undefined)
  if (paused) {
    // A slow load can carry the page's clock past any fixed point.
    const now = await opened.page.evaluate(() => Date.now())
    await opened.page.clock.pauseAt(Math.max(start + 1000, now + 1000))
    await opened.page.clock.runFor(500)
  }
  if (wait) await opened.page.locator(wait).first().waitFor()
  return opened
}

/** No policy violation, page error or console error on the page. */
async function clean({ page, problems, context }) {
  assert.deepEqual(await violations(page), [])
  assert.deepEqual(problems, [])
  await context.close()
}

/** Waits (real time, up to 5 s) until check() holds. */
async function until(check) {
  for (let i = 0; i < 50; i++) {
    if (await check()) return
    await new Promise((r) => setTimeout(r, 100))
  }
  assert.fail(`not within 5 s: ${check}`)
}

const ops = async (h, name) => (await h.calls()).filter((c) => c.m === name)
const row = (page, name) => page.locator('[role="treeitem"]', { hasText: name })
const rowNames = async (page) => (await page.locator('[role="treeitem"]').allTextContents()).map((t) => t.trim())
const toastTexts = (page) => page.locator('[data-testid="toast"] .message').allTextContents()
const read = (h, rel) => readFileSync(path.join(h.vaultDir, rel), 'utf8')
const trashed = (h) => (existsSync(path.join(h.vaultDir, '.zariva-trash')) ? readdirSync(path.join(h.vaultDir, '.zariva-trash')) : [])

describe('without a back end', () => {
  test('the page starts cleanly and marks the back end unavailable', async () => {
    const h = await host()
    const opened = await h.open(hosts.browser, { path: '/' })
    await opened.page.getByTestId('backend-unavailable').waitFor()
    assert.equal(await opened.page.title(), 'Zarovarazuvu')
    assert.deepEqual(await toastTexts(opened.page), [])
    assert.deepEqual(await h.calls(), [])
    await clean(opened)
  })
})

describe('note workspace on the test host', () => {
  test('a first start opens the default vault and the tree lists it', async () => {
    const h = await host()
    const opened = await open(h, { storage: {} })
    const { page } = opened
    const names = (await h.calls()).map((c) => c.m)
    assert.ok(names.indexOf('GetDefaultVaultPath') < names.indexOf('SetVaultPath'), names.join(' '))
    assert.deepEqual((await ops(h, 'SetVaultPath')).map((c) => c.a), [[h.vaultDir]])
    assert.equal(await h.call('App', 'VaultPath'), h.vaultDir)
    assert.equal(await page.evaluate(() => localStorage.getItem('zedizedu-vault')), h.vaultDir)
    assert.deepEqual(await rowNames(page), ['01_Projects', 'Archive', 'Journal', 'Inbox', 'Reading list'])
    // The first start offers the whole tour.
    await page.getByTestId('welcome-tour').getByText('1 of 7').waitFor()
    await clean(opened)
  })

  test('editing writes once, 1.5 s after the last key', async () => {
    const h = await host()
    const opened = await open(h, { paused: true })
    const { page } = opened
    await row(page, 'Inbox').click()
    await editAtEnd(page, 'Call the printer shop')
    for (const key of ['N', 'e', 'w']) {
      await page.keyboard.type(key)
      await page.clock.runFor(1000)
    }
    assert.equal(await page.getByTestId('save-state').textContent(), 'Unsaved')
    await page.clock.runFor(499)
    assert.equal((await ops(h, 'WriteFile')).length, 0)
    await page.clock.runFor(1)
    await page.getByTestId('save-state').getByText('Saved').waitFor()
    const writes = await ops(h, 'WriteFile')
    // With the text it replaces: the back end refuses the write if the file changed since.
    assert.deepEqual(writes.map((c) => c.a), [[path.join(h.vaultDir, 'Inbox.md'), '# Inbox\n\nCall the printer shop\nNew', '# Inbox\n\nCall the printer shop\n']])
    assert.equal(read(h, 'Inbox.md'), '# Inbox\n\nCall the printer shop\nNew')
    await page.clock.runFor(5000)
    assert.equal((await ops(h, 'WriteFile')).length, 1)
    await clean(opened)
  })

  test('the toolbar formats the selection and attaches a file into the vault', async () => {
    const h = await host()
    const opened = await open(h, { paused: true })
    const { page } = opened
    await row(page, 'Inbox').click()
    const content = page.locator('.cm-content')
    await content.getByText('Call the printer shop').waitFor()
    // A double click selects the word "printer".
    await content.getByText('Call the printer shop').dblclick({ position: { x: 80, y: 5 } })
    await page.getByRole('button', { name: 'Bold', exact: true }).click()

    const picked = path.join(h.home, 'photo one.png')
    writeFileSync(picked, 'png')
    await h.queueDialogs([picked])
    await page.keyboard.press('Control+End')
    await page.getByRole('button', { name: 'Insert', exact: true }).click()
    await page.getByRole('menuitem', { name: 'Attachment' }).click()
    await page.getByText('Attached photo one.png').waitFor()
    await page.clock.runFor(1500)
    await page.getByTestId('save-state').getByText('Saved').waitFor()
    assert.equal(read(h, 'Inbox.md'), '# Inbox\n\nCall the **printer** shop\n[photo one.png](attachments/photo%20one.png)')
    assert.equal(read(h, 'attachments/photo one.png'), 'png')
    await clean(opened)
  })

  test('creating, renaming, moving and deleting with undo', async () => {
    const h = await host()
    const opened = await open(h, { paused: true })
    const { page } = opened

    await page.getByTestId('tree-new-note').click()
    await row(page, 'Untitled').waitFor()
    assert.equal(await page.getByTestId('note-title').inputValue(), 'Untitled')
    assert.equal(read(h, 'Untitled.md'), '')

    await row(page, 'Untitled').click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'Rename' }).click()
    await page.getByTestId('dialog-input').fill('Groceries.md')
    await page.getByTestId('dialog-ok').click()
    await row(page, 'Groceries').waitFor()
    assert.equal(await page.getByTestId('note-title').inputValue(), 'Groceries')
    assert.deepEqual([existsSync(path.join(h.vaultDir, 'Untitled.md')), existsSync(path.join(h.vaultDir, 'Groceries.md'))], [false, true])

    // Renaming onto a name that exists changes nothing.
    await row(page, 'Groceries').click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'Rename' }).click()
    await page.getByTestId('dialog-input').fill('Inbox.md')
    await page.getByTestId('dialog-ok').click()
    await page.getByText('"Inbox.md" already exists there -- choose a different name or location').waitFor()
    assert.equal(read(h, 'Inbox.md'), fixture['Inbox.md'])

    await row(page, 'Groceries').click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'Cut' }).click()
    await row(page, 'Journal').click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'Paste' }).click()
    await page.waitForFunction(() => document.querySelector('[data-testid="note-title"]')?.value === 'Groceries')
    await row(page, 'Journal').click()
    await row(page, 'Groceries').waitFor()
    assert.ok(existsSync(path.join(h.vaultDir, 'Journal', 'Groceries.md')))

    await row(page, 'Reading list').dragTo(row(page, 'Archive'))
    await row(page, 'Archive').click()
    await row(page, 'Reading list').waitFor()
    assert.equal(read(h, 'Archive/Reading list.md'), fixture['Reading list.md'])

    // Deleted, then undone within the 10 seconds.
    await row(page, 'Inbox').click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'Delete' }).click()
    assert.equal(await page.getByTestId('dialog').locator('p').textContent(), 'Are you sure you want to delete "Inbox.md"?')
    await page.getByTestId('dialog-ok').click()
    await page.getByText('Deleted Inbox.md').waitFor()
    assert.equal(existsSync(path.join(h.vaultDir, 'Inbox.md')), false)
    assert.equal(trashed(h).length, 1)
    await page.clock.runFor(5000)
    await page.getByTestId('toast').filter({ hasText: 'Deleted Inbox.md' }).getByRole('button', { name: 'Undo' }).click()
    await page.getByText('Restored Inbox.md').waitFor()
    await page.clock.runFor(11_000)
    assert.equal(read(h, 'Inbox.md'), fixture['Inbox.md'])
    assert.deepEqual(trashed(h), [])

    // Deleted for good after 10 seconds (Archive is still open).
    await row(page, 'Reading list').click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'Delete' }).click()
    await page.getByTestId('dialog-ok').click()
    await page.getByText('Deleted Reading list.md').waitFor()
    await page.clock.runFor(9_900)
    assert.equal(trashed(h).length, 1)
    assert.equal((await ops(h, 'Delete')).length, 0)
    await page.clock.runFor(100)
    await until(async () => (await ops(h, 'Delete')).length === 1)
    // The call is logged when it arrives, before the back end has run it.
    await until(() => trashed(h).length === 0)
    assert.equal(existsSync(path.join(h.vaultDir, 'Archive', 'Reading list.md')), false)
    assert.equal(await row(page, 'Reading list').count(), 0)
    await clean(opened)
  })

  test('locking with an edited encrypted note open saves it, closes it and says so', async () => {
    const h = await host({ ...fixture, 'Private.md': 'secret words' })
    const pass = 'a long enough passphrase'
    await h.call('App', 'SetVaultPath', h.vaultDir)
    await h.call('App', 'SetupEncryptionPassphrase', pass)
    await h.call('App', 'EncryptNote', path.join(h.vaultDir, 'Private.md'))
    assert.match(read(h, 'Private.md'), /^-----BEGIN PGP MESSAGE-----/)

    const opened = await open(h)
    const { page } = opened
    await row(page, 'Private').click()
    await editAtEnd(page, 'secret words')
    await page.keyboard.type(' kept')
    await page.getByTestId('vault-lock').click()
    await page.getByTestId('dialog-ok').click()
    await page.getByText('Vault locked -- the encrypted note was closed. Unlock to reopen it.').waitFor()
    assert.equal(await page.getByTestId('editor').isVisible(), false)

    const names = (await h.calls()).map((c) => c.m)
    assert.ok(names.lastIndexOf('WriteFile') < names.lastIndexOf('LockVault'), names.join(' '))
    assert.equal(await h.call('App', 'IsVaultUnlocked'), false)
    assert.match(read(h, 'Private.md'), /^-----BEGIN PGP MESSAGE-----/)
    await h.call('App', 'UnlockVault', pass)
    assert.equal(await h.call('App', 'ReadFile', path.join(h.vaultDir, 'Private.md')), 'secret words kept')
    await clean(opened)
  })

  test('a code run waits for the native dialog while the card counts down', async () => {
    const h = await host()
    // The dialog stays open, as a user who has not answered yet.
    await h.queueDialogs([], { hold: true })
    // The real clock: the gate's expiry is real time.
    const opened = await h.open(hosts.browser, { storage: tourDone })
    const { page } = opened
    await page.locator('[data-testid="file-tree"] [role="treeitem"]').first().waitFor()
    await opened.eventsConnected
    const run = h.envelope('App', 'RunCode', ['sh', 'echo approved'])
    const card = page.getByTestId('tool-confirm-card')
    await card.getByText('Waiting for approval: Run code').waitFor()
    // Counting down from two minutes; a busy machine may show the card some seconds late.
    assert.match(await card.locator('.confirm-sub').textContent(), /· (2:00|1:[0-5]\d)$/)
    await until(async () => (await h.shownDialogs()).some((d) => d.title === 'Run this Shell code?'))
    await h.queueDialogs(['Yes'], { hold: false })
    assert.deepEqual(await run, { ok: true, r: 'approved\n' })
    await card.waitFor({ state: 'detached' })
    await clean(opened)
  })

  test('back-end events: the scheduler-error toast and the tool confirmation card', async () => {
    const h = await host()
    const opened = await open(h, { paused: true })
    const { page } = opened
    await opened.eventsConnected
    await h.emit('scheduler-error', { job: 'daily-digest', error: 'boom' })
    await page.getByText('Scheduled job "daily-digest" failed: boom').waitFor()
    await page.clock.runFor(7_000)
    assert.deepEqual(await toastTexts(page), ['Scheduled job "daily-digest" failed: boom'])
    // An error stays longest, then fades.
    await page.clock.runFor(2_000)
    assert.deepEqual(await toastTexts(page), [])

    // As the consent gate sends them: the expiry in milliseconds as decimal text.
    const now = await page.evaluate(() => Date.now())
    const request = (id, tool, title, ms) => ({ id, tool, args: '{}', title, expiresAt: String(now + ms) })
    await h.emit('tool-confirm-request', request('a', 'web_search', '', 90_000))
    await h.emit('tool-confirm-request', request('b', 'RunCode', 'Allow the assistant to use RunCode?', 30_000))
    const card = page.getByTestId('tool-confirm-card')
    await card.getByText('Waiting for approval: Web search').waitFor()
    await card.getByText('1:30').waitFor()
    await h.emit('tool-confirm-expired', { id: 'a', reason: 'timeout' })
    await card.getByText('Waiting for approval: Allow the assistant to use RunCode?').waitFor()
    await card.getByText('0:30').waitFor()
    await h.emit('tool-confirm-expired', { id: 'b', reason: 'answered' })
    await card.waitFor({ state: 'detached' })
    await clean(opened)
  })
})

describe('layout', () => {
  const box = (locator) => locator.evaluate((el) => el.getBoundingClientRect().toJSON())

  test('opening a note leaves the sidebar where it is, and a waiting tool call sits under the chat header', async () => {
    const h = await host()
    const opened = await open(h)
    const { page } = opened
    await opened.eventsConnected
    const sidebar = page.getByRole('navigation', { name: 'Main' })
    const before = await box(sidebar)
    await row(page, 'Inbox').click()
    await page.getByTestId('note-title').waitFor()
    assert.deepEqual(await box(sidebar), before)

    await page.getByLabel('Ask AI').click()
    const now = await page.evaluate(() => Date.now())
    await h.emit('tool-confirm-request', { id: 'a', tool: 'create_note', args: '{}', title: '', expiresAt: String(now + 90_000) })
    const card = page.getByTestId('tool-confirm-card')
    await card.getByText('Waiting for approval: Create note').waitFor()
    const header = await box(page.getByTestId('chat-panel').locator('header'))
    const shown = await box(card)
    assert.ok(shown.top >= header.bottom, `the card (top ${shown.top}) starts below the chat header (bottom ${header.bottom})`)
    // Closing the chat keeps the request in view, floating at the top right.
    await page.getByLabel('Close chat').click()
    await card.waitFor()
    await clean(opened)
  })

  test('the search panel opens above the welcome tour', async () => {
    const h = await host()
    const opened = await open(h, { storage: {} })
    const { page } = opened
    const tour = page.getByTestId('welcome-tour')
    await tour.waitFor()
    await page.keyboard.press('Control+k')
    await page.getByTestId('search-panel').waitFor()
    const t = await box(tour)
    const onTop = await page.evaluate(
      ({ x, y }) => document.elementFromPoint(x, y)?.closest('[data-testid="welcome-tour"], .backdrop')?.className ?? '',
      { x: t.left + t.width / 2, y: t.top + t.height / 2 },
    )
    assert.match(onTop, /backdrop/, 'the search panel and its backdrop lie over the tour card')
    await clean(opened)
  })
})
