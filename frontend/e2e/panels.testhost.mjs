// The note preview, the side panels and the chat panel against the real back
// end: each test starts the test host on a temporary HOME with a small vault,
// opens the embedded UI in Debian's Chromium with the page's policy enforced
// and its clock under control, and checks the vault on disk and the test
// host's records of calls and opened addresses. Behaviour that needs answers
// from the assistant (the history sent after many exchanges, a late answer
// after Stop) is tested on the in-memory back end in panels.browser.test.mjs.
// Runs as a CTest test (tests/e2e/CMakeLists.txt); see harness.mjs for
// running it by hand.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { pathToFileURL } from 'node:url'
import { editAtEnd, useTestHosts, violations } from './harness.mjs'
import { useFakeModel } from '../../tests/e2e/fakemodel.mjs'

const start = new Date('2026-12-21T09:00:00Z').getTime()
const fixture = {
  'Inbox.md': '# Inbox\n\nCall the printer shop\n',
  'Release flow.md':
    '# Release flow\n\nSee https://example.org/guide, [the photo](attachments/photo%20one.png), the [[Garden plan|planted bed]] or [[Nowhere]].\n\n```mermaid\nflowchart LR\n  A --> B\n```\n\nArea $A = \\pi r^2$.\n\n```typescript\nconst r = 2 // metres\n```\n',
  'attachments/photo one.png': 'png',
  'Budget.docx': 'not a note',
  '01_Projects/Garden plan.md': '# Garden plan\n\nOld text\n',
  // Two sections for the document passes: 300 lines of 21 characters.
  'Long.md': Array.from({ length: 300 }, (_, i) => `Teh line number ${String(i).padStart(3, '0')}.\n`).join(''),
}
const tourDone = { 'zariva-welcome-tour-completed': '2' }

const hosts = useTestHosts({ vault: fixture, enforce: true })
const host = hosts.host
// The model of the assistant's tests, on the chat-completions wire.
const model = useFakeModel(process.env.ZEDIZEDU_FAKE_MODEL, { host: '127.0.0.2' })
const completions = '/v1/chat/completions'

/** A host whose AI settings point at the fake model, which starts afresh. */
/** A host whose AI settings name the fake model; `before` runs first (the
 * index builds in the background once the settings are saved). */
async function hostWithModel(before) {
  const h = await host()
  await model.reset()
  if (before) await before(h)
  const defaults = JSON.parse(await h.call('App', 'AIGetConfig'))
  await h.call('App', 'AISetConfig', JSON.stringify({ ...defaults, baseUrl: model.base, model: 'panel-model' }))
  return h
}
const sentToModel = async () => (await model.requests()).filter((r) => r.path === completions).map((r) => JSON.parse(r.body))

/** Opens the UI of host h with the page's clock paused after loading; waits for the tree. */
async function open(h, { wait = '[data-testid="file-tree"] [role="treeitem"]' } = {}) {
  const opened = await h.open(hosts.browser, { clock: start, storage: tourDone })
  const now = await opened.page.evaluate(() => Date.now())
  await opened.page.clock.pauseAt(Math.max(start + 1000, now + 1000))
  await opened.page.clock.runFor(500)
  if (wait) await opened.page.locator(wait).first().waitFor()
  return opened
}

/**
 * No page error, console error or policy violation. `styles`: the rendered
 * preview may report blocked inline styles, which the diagram renderer sets
 * while it lays a diagram out; the diagram's own rules reach the page through
 * constructed style sheets instead.
 */
async function clean({ page, problems, context }, { styles = false } = {}) {
  const seen = await violations(page)
  assert.deepEqual(styles ? seen.filter((v) => !/^style-src-(attr|elem) inline$/.test(v)) : seen, [])
  assert.deepEqual(styles ? problems.filter((p) => !p.startsWith('console: Applying inline style violates')) : problems, [])
  await context.close()
}

/** Waits (real time, up to 10 s) until check() holds. */
async function until(check, what = String(check)) {
  for (let i = 0; i < 100; i++) {
    if (await check()) return
    await new Promise((r) => setTimeout(r, 100))
  }
  assert.fail(`not within 10 s: ${what}`)
}

const ops = async (h, ...names) => (await h.calls()).filter((c) => names.includes(c.m))
const row = (page, name) => page.locator('[role="treeitem"]', { hasText: name })
const toastTexts = (page) => page.locator('[data-testid="toast"] .message').allTextContents()

/** Sends a question from the chat panel. */
async function ask(page, text) {
  const input = page.getByTestId('chat-input')
  await input.fill(text)
  await input.press('Enter')
}

/** Opens a note from the tree and waits for `shown` in the editor. */
async function openNote(page, name, shown) {
  await row(page, name).click()
  await page.locator('.cm-content').getByText(shown).waitFor()
}

describe('preview on the test host', () => {
  test('renders under the enforced policy; clicks open outside links, vault files and notes', async () => {
    const h = await host()
    const opened = await open(h)
    const { page } = opened
    await openNote(page, 'Release flow', 'See https')
    await page.getByLabel('Preview (Ctrl+P)').click()
    const preview = page.getByTestId('markdown-preview')
    await page.clock.runFor(300)
    for (const rendered of ['.mermaid-block.rendered svg', '.katex', 'pre.shiki.highlighted']) await preview.locator(rendered).first().waitFor()
    await preview.getByText('https://example.org/guide').click()
    await preview.getByText('the photo').click()
    await preview.locator('a.note-link.missing', { hasText: 'Nowhere' }).waitFor()
    assert.equal(await preview.locator('a.note-link.missing', { hasText: 'planted bed' }).count(), 0)
    await preview.getByText('Nowhere').click()
    await page.getByText('No note named "Nowhere" in this vault').waitFor()
    const photo = path.join(h.vaultDir, 'attachments', 'photo one.png')
    await until(async () => (await h.openedUrls()).length === 2)
    assert.deepEqual(await h.openedUrls(), ['https://example.org/guide', pathToFileURL(photo).href])
    const opens = await ops(h, 'BrowserOpenURL', 'OpenVaultFile')
    assert.deepEqual(opens.map((c) => [c.m, ...c.a]), [['BrowserOpenURL', 'https://example.org/guide'], ['OpenVaultFile', photo]])
    assert.deepEqual(await toastTexts(page), ['No note named "Nowhere" in this vault'])
    await preview.getByText('planted bed').click()
    await page.getByTestId('markdown-preview').getByText('Old text').waitFor()
    assert.deepEqual((await ops(h, 'ReadFile')).at(-1).a, [path.join(h.vaultDir, '01_Projects', 'Garden plan.md')])
    await clean(opened, { styles: true })
  })
})

describe('heading links', () => {
  test('[[Note#Heading]] opens the note at the heading; a missing note is named in the toast', async () => {
    const h = await host()
    writeFileSync(path.join(h.vaultDir, 'Links.md'), '# Links\n\nGo to [[Longer#Part two|the second part]] or [[Nowhere#Top]].\n')
    writeFileSync(path.join(h.vaultDir, 'Longer.md'), `# Longer\n\n${'filler line\n\n'.repeat(120)}## Part two\n\nThe end.\n`)
    const opened = await open(h)
    const { page } = opened
    await openNote(page, 'Links', 'Go to')
    await page.getByLabel('Preview (Ctrl+P)').click()
    const preview = page.getByTestId('markdown-preview')
    await preview.locator('a.note-link.missing', { hasText: 'Nowhere#Top' }).waitFor()
    await preview.getByText('the second part').click()
    const heading = preview.getByRole('heading', { name: 'Part two' })
    await heading.waitFor()
    await until(async () => {
      const box = await heading.boundingBox()
      return box !== null && box.y >= 0 && box.y < 800
    }, 'the heading is scrolled into view')
    await clean(opened, { styles: true })
  })
})

describe('files that are not notes', () => {
  test('a click or the menu opens a document with the default app', async () => {
    const h = await host()
    const opened = await open(h)
    const { page } = opened
    const doc = path.join(h.vaultDir, 'Budget.docx')
    await row(page, 'Budget.docx').click()
    await until(async () => (await h.openedUrls()).length === 1)
    await row(page, 'Budget.docx').click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'Open with default app' }).click()
    await until(async () => (await h.openedUrls()).length === 2)
    assert.deepEqual(await h.openedUrls(), [pathToFileURL(doc).href, pathToFileURL(doc).href])
    // A note's menu has no such entry.
    await row(page, 'Inbox').click({ button: 'right' })
    assert.equal(await page.getByRole('menuitem', { name: 'Open with default app' }).count(), 0)
    await clean(opened)
  })
})

describe('version history on the test host', () => {
  test('restoring saves the unsaved edits first and keeps them in the history', async () => {
    const h = await host()
    const note = path.join(h.vaultDir, '01_Projects', 'Garden plan.md')
    const opened = await open(h)
    const { page } = opened
    // A save through the back end keeps the text before it as a version.
    await h.call('App', 'WriteFile', note, '# Garden plan\n\nNew text\n')
    await row(page, '01_Projects').click()
    await openNote(page, 'Garden plan', 'New text')
    await editAtEnd(page, 'New text')
    await page.keyboard.type('fresh line')
    await page.getByTestId('open-history').click()
    const panel = page.getByTestId('history-panel')
    await panel.getByTestId('history-diff').getByText('fresh line').waitFor()
    await panel.getByTestId('restore-version').click()
    await page.getByTestId('dialog').getByText('Restore this version?').waitFor()
    await page.getByTestId('dialog-ok').click()
    await page.getByText('Version restored').waitFor()

    const [write, restore] = await ops(h, 'WriteFile', 'RestoreNoteVersion').then((c) => c.slice(1))
    assert.deepEqual(write.a, [note, '# Garden plan\n\nNew text\nfresh line', '# Garden plan\n\nNew text\n'])
    assert.equal(restore.m, 'RestoreNoteVersion')
    assert.equal(readFileSync(note, 'utf8'), '# Garden plan\n\nOld text\n')
    await page.locator('.cm-content').getByText('Old text').waitFor()
    assert.equal(await panel.count(), 0)
    // The edited text is not lost: it is one of the note's versions now.
    const versions = await h.call('App', 'ListNoteVersions', note)
    const texts = await Promise.all(versions.map((v) => h.call('App', 'GetNoteVersion', note, v.id)))
    assert.ok(texts.includes('# Garden plan\n\nNew text\nfresh line'), JSON.stringify(texts))
    await clean(opened)
  })
})

describe('search panel on the test host', () => {
  test('searches the index after 200 ms of quiet, once per pause', async () => {
    const h = await host()
    const opened = await open(h)
    const { page } = opened
    await until(async () => ((await h.call('App', 'Search', 'printer', 50)) ?? []).length > 0, 'the vault is indexed')
    await page.locator('.search').first().click()
    const input = page.getByTestId('search-input')
    await input.pressSequentially('prin')
    await page.clock.runFor(199)
    assert.deepEqual(await ops(h, 'Search').then((c) => c.length), 1)
    await page.clock.runFor(2)
    await until(async () => (await ops(h, 'Search')).length === 2)
    await input.pressSequentially('t')
    await page.clock.runFor(150)
    await input.pressSequentially('er')
    await page.clock.runFor(199)
    assert.equal((await ops(h, 'Search')).length, 2)
    await page.clock.runFor(2)
    await until(async () => (await ops(h, 'Search')).length === 3)
    assert.deepEqual((await ops(h, 'Search')).slice(1).map((c) => c.a), [['prin', 50], ['printer', 50]])
    await page.getByTestId('search-result').filter({ hasText: 'Inbox' }).waitFor()
    assert.match(await page.getByTestId('search-result').first().innerHTML(), /<mark>printer<\/mark>/i)
    await input.fill('')
    await page.clock.runFor(500)
    assert.equal((await ops(h, 'Search')).length, 3)
    assert.equal(await page.getByTestId('search-result').count(), 0)
    await clean(opened)
  })
})

describe('search from any view', () => {
  test('a hit opens in the Notes view from Tags by a click and from Settings by Enter; arrows move', async () => {
    const h = await host()
    const opened = await open(h)
    const { page } = opened
    await until(async () => ((await h.call('App', 'Search', 'printer', 50)) ?? []).length > 0, 'the vault is indexed')
    const find = async (text) => {
      await page.locator('.search').first().click()
      await page.getByTestId('search-input').fill(text)
      await page.clock.runFor(250)
      await page.getByTestId('search-result').first().waitFor()
    }
    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Tags' }).click()
    await find('printer')
    await page.getByTestId('search-result').filter({ hasText: 'Inbox' }).click()
    await page.locator('.cm-content').getByText('Call the printer shop').waitFor()

    await page.getByLabel('More actions').click()
    await page.getByRole('menuitem', { name: 'Settings' }).click()
    await page.getByTestId('search-panel').waitFor({ state: 'detached' })
    await find('printer')
    const input = page.getByTestId('search-input')
    const rows = page.getByTestId('search-result')
    await input.press('ArrowDown')
    assert.equal(await rows.nth(0).getAttribute('aria-selected'), 'true')
    await input.press('ArrowUp')
    const last = (await rows.count()) - 1
    assert.equal(await rows.nth(last).getAttribute('aria-selected'), 'true')
    const name = (await rows.nth(last).locator('.name').innerText()).trim()
    await input.press('Enter')
    await page.getByTestId('search-panel').waitFor({ state: 'detached' })
    // The note that opened is the current one of Recent Notes.
    await page.locator('.item.recent.current .label').filter({ hasText: name }).waitFor()
    await page.locator('.cm-content').waitFor()
    await clean(opened)
  })
})

describe('writing actions on the test host', () => {
  test('the proofreading panel shows the model\'s findings and applies one', async () => {
    const h = await hostWithModel()
    const findings = { findings: [{ quote: 'printer shop', issue: 'Wordy', suggestion: 'print shop', severity: 'low' }] }
    await model.script({ [completions]: [{ content: `Here you are:\n${JSON.stringify(findings)}` }] })
    const opened = await open(h)
    const { page } = opened
    await openNote(page, 'Inbox', 'Call the printer shop')
    await page.getByLabel('More', { exact: true }).click()
    await page.getByRole('menuitem', { name: 'Proofread' }).click()
    const panel = page.getByTestId('proofread-panel')
    await panel.getByTestId('finding').first().waitFor()
    assert.deepEqual(await panel.locator('.issue').allTextContents(), ['Wordy'])
    await panel.getByTestId('finding').first().getByRole('button', { name: 'Apply' }).click()
    await page.locator('.cm-content').getByText('Call the print shop').waitFor()
    const [sent] = await sentToModel()
    assert.equal(sent.messages[1].content, fixture['Inbox.md'])
    const [call] = await ops(h, 'AIProofreadStructured')
    assert.deepEqual(call.a, [fixture['Inbox.md'], path.join(h.vaultDir, 'Inbox.md')])
    await clean(opened)
  })

  test('a selection menu action answers from the model', async () => {
    const h = await hostWithModel()
    await model.script({ [completions]: [{ content: 'Ring the print shop' }] })
    const opened = await open(h)
    const { page } = opened
    await openNote(page, 'Inbox', 'Call the printer shop')
    await page.locator('.cm-content').getByText('Call the printer shop').click()
    await page.keyboard.press('End')
    await page.keyboard.press('Shift+Home')
    const menu = page.getByTestId('selection-menu')
    await menu.getByRole('button', { name: 'Ask AI' }).click()
    await menu.getByRole('button', { name: 'Shorten' }).click()
    // The answer is a suggestion until it is accepted.
    const panel = page.getByTestId('doc-pass-panel')
    const suggestion = panel.getByTestId('doc-suggestion')
    await suggestion.locator('ins', { hasText: 'Ring the print shop' }).waitFor()
    assert.equal(await suggestion.locator('del').textContent(), 'Call the printer shop')
    assert.equal(await page.locator('.cm-content').getByText('Ring the print shop').count(), 0)
    await suggestion.getByRole('button', { name: 'Accept' }).click()
    await page.locator('.cm-content').getByText('Ring the print shop').waitFor()
    await panel.waitFor({ state: 'detached' })
    const [sent] = await sentToModel()
    assert.equal(sent.messages[1].content, 'Call the printer shop')
    assert.equal(sent.max_tokens, 1000)
    await clean(opened)
  })

  test('a slash command\'s answer is a suggestion: Reject leaves the note as it was, Accept writes it', async () => {
    const h = await hostWithModel()
    const paragraph = 'Plant the runner beans along the north fence.'
    const note = path.join(h.vaultDir, 'Beans.md')
    writeFileSync(note, `${paragraph}\n`)
    await model.script({ [completions]: [{ content: 'Sow beans by the fence.' }, { content: 'Beans go by the north fence.' }] })
    const opened = await open(h)
    const { page } = opened
    await openNote(page, 'Beans', 'Plant the runner beans')
    const content = page.locator('.cm-content')
    const menu = page.getByTestId('slash-menu')
    const panel = page.getByTestId('doc-pass-panel')
    const suggestion = panel.getByTestId('doc-suggestion')
    // Types the command on the line after the paragraph; the command is offered, not "Soon".
    async function command(typed, label) {
      await content.click()
      await page.keyboard.press('Control+End')
      await page.keyboard.type(typed)
      // The menu is placed in an animation frame, which the paused clock holds.
      await page.clock.runFor(100)
      const option = menu.getByRole('option', { name: label })
      await option.waitFor()
      assert.equal(await option.locator('.badge').count(), 0)
      await page.keyboard.press('Enter')
      await menu.waitFor({ state: 'detached' })
    }
    const lines = () => page.locator('.cm-line').allTextContents()

    // A rewrite suggests new text in place of the paragraph it was given.
    await command('/shorten', 'Shorten')
    await suggestion.locator('ins', { hasText: 'Sow beans by the fence.' }).waitFor()
    assert.equal(await suggestion.locator('del').textContent(), paragraph)
    await page.locator('.cm-suggested', { hasText: paragraph }).waitFor()
    assert.deepEqual(await lines(), [paragraph, ''])
    await suggestion.getByRole('button', { name: 'Reject' }).click()
    await panel.waitFor({ state: 'detached' })
    assert.deepEqual(await lines(), [paragraph, ''])
    assert.equal(readFileSync(note, 'utf8'), `${paragraph}\n`)

    // A summary goes where the command was typed, once accepted, and is saved.
    await command('/summ', 'Summarize')
    await suggestion.locator('ins', { hasText: 'Beans go by the north fence.' }).waitFor()
    await suggestion.getByRole('button', { name: 'Accept' }).click()
    await panel.waitFor({ state: 'detached' })
    assert.deepEqual(await lines(), [paragraph, 'Beans go by the north fence.'])
    await until(() => readFileSync(note, 'utf8') === `${paragraph}\nBeans go by the north fence.`, 'the note saved')

    const sent = await sentToModel()
    assert.deepEqual(sent.map((r) => r.messages[1].content), [paragraph, paragraph])
    await clean(opened)
  })
})

describe('document passes after a chat reply', () => {
  const call = (name, instruction) => ({ toolCalls: [{ id: `call_${name}`, name, arguments: { instruction } }] })

  test('suggested edits: one per changed line, a refused section reported, accepting one saves the note', async () => {
    const h = await hostWithModel()
    const lines = fixture['Long.md'].match(/[^\n]*\n/g)
    const first = lines.slice(0, 285).join('') // what fits in 6,000 characters
    await model.script({ [completions]: [
      call('suggest_document_edits', 'fix spelling'),
      { content: 'Suggested edits will show in the document.' },
      { content: first.replace('Teh line number 000.', 'The line number 000.') },
      { status: 400, body: '{"error":{"message":"this part was refused"}}' },
    ] })
    const opened = await open(h)
    const { page } = opened
    await openNote(page, 'Long', 'Teh line number 000.')
    await page.getByLabel('Ask AI').click()
    await ask(page, 'Fix the spelling of this note')
    const panel = page.getByTestId('doc-pass-panel')
    await panel.getByTestId('doc-suggestion').first().waitFor()
    assert.equal(await panel.getByTestId('doc-suggestion').count(), 1)
    // The suggested change is marked in the text.
    await page.locator('.cm-suggested').first().waitFor()
    assert.match(await page.locator('.cm-suggested').first().textContent(), /Teh line number 000\./)
    assert.match(await panel.getByTestId('doc-pass-failures').textContent(), /Part 2 of 2 could not be revised/)
    const sections = (await sentToModel()).slice(2).map((r) => r.messages[1].content)
    assert.equal(sections.length, 2)
    assert.ok(sections.every((m) => m.startsWith('Instruction:\nfix spelling\n\n<section>\n')))
    await panel.getByRole('button', { name: 'Accept' }).click()
    await page.locator('.cm-content').getByText('The line number 000.').waitFor()
    await until(async () => (await page.locator('.cm-suggested').count()) === 0, 'the mark cleared')
    const note = path.join(h.vaultDir, 'Long.md')
    await until(() => readFileSync(note, 'utf8').startsWith('The line number 000.\nTeh line number 001.\n'), 'the note saved')
    await clean(opened)
  })

  test('formatting: the preview card, and Apply writes the formatted note', async () => {
    const h = await hostWithModel()
    await model.script({ [completions]: [
      call('format_document', 'tidy it'),
      { content: 'The formatting changes will show for review.' },
      { content: '```markdown\n# Inbox\n\n- Call the printer shop\n```' },
    ] })
    const opened = await open(h)
    const { page } = opened
    await openNote(page, 'Inbox', 'Call the printer shop')
    await page.getByLabel('Ask AI').click()
    await ask(page, 'Format this note')
    const card = page.getByTestId('format-preview')
    await card.waitFor()
    assert.equal(await card.locator('pre').textContent(), '# Inbox\n\n- Call the printer shop\n')
    await card.getByRole('button', { name: 'Apply' }).click()
    const note = path.join(h.vaultDir, 'Inbox.md')
    await until(() => readFileSync(note, 'utf8') === '# Inbox\n\n- Call the printer shop\n', 'the formatted note written')
    await clean(opened)
  })
})

describe('chat panel on the test host', () => {

  test('with a vault a question goes through the tools with the note as context', async () => {
    const h = await hostWithModel()
    await model.script({ [completions]: [
      { toolCalls: [{ id: 'call_1', name: 'search_notes', arguments: { query: 'printer' } }] },
      { content: 'The printer shop call is still open.' },
    ] })
    const opened = await open(h)
    const { page } = opened
    await openNote(page, 'Inbox', 'Call the printer shop')
    await page.getByLabel('Ask AI').click()
    await ask(page, 'What is due?')
    await page.locator('.msg.assistant .bubble').getByText('The printer shop call is still open.').waitFor()
    await page.locator('.msg.assistant').getByText('Used search_notes').waitFor()
    const calls = await ops(h, 'AIChat', 'AIChatWithTools', 'AIAskVault', 'AIAskVaultScoped')
    assert.deepEqual(calls.map((c) => [c.m, ...c.a]), [['AIChatWithTools', fixture['Inbox.md'], 'What is due?', '[]', path.join(h.vaultDir, 'Inbox.md')]])
    const [first] = await sentToModel()
    assert.equal(first.messages[1].content, `Here is my current note:\n\n${fixture['Inbox.md']}`)
    assert.equal(first.messages.at(-1).content, 'What is due?')
    await clean(opened)
  })

  test('a note excluded from AI never reaches the model', async () => {
    const h = await hostWithModel(async (h) =>
      h.call('App', 'PermissionsSet', { ...(await h.call('App', 'PermissionsGet')), aiExcludedFolders: ['01_Projects'] }),
    )
    await model.script({ [completions]: [{ content: 'I cannot see a note.' }] })
    const opened = await open(h)
    const { page } = opened
    await row(page, '01_Projects').click()
    await openNote(page, 'Garden plan', 'Old text')
    await page.getByLabel('Ask AI').click()
    await ask(page, 'Summarise my note')
    await page.locator('.msg.assistant .bubble').getByText('I cannot see a note.').waitFor()
    // The chat's requests: the fake is shared with the other tests' hosts,
    // whose background index passes may embed this fixture's notes.
    const log = JSON.stringify(await sentToModel())
    assert.ok(log.includes('Summarise my note'), log)
    assert.ok(!log.includes('Old text'), log)
    await clean(opened)
  })

  test('without a vault the panel asks the whole vault', async () => {
    const h = await host()
    // A stored vault that is gone: the page starts with no vault open.
    const opened = await h.open(hosts.browser, { storage: { ...tourDone, 'zedizedu-vault': path.join(h.home, 'gone') } })
    const { page } = opened
    await page.getByLabel('Ask AI').click()
    await page.getByRole('radio', { name: 'Whole vault', checked: true }).waitFor()
    assert.equal(await page.getByRole('radio', { name: 'This note' }).isDisabled(), true)
    await ask(page, 'Hello?')
    await page.getByTestId('chat-error').getByText('no vault is open').waitFor()
    const calls = await ops(h, 'AIChat', 'AIChatWithTools', 'AIAskVault', 'AIAskVaultScoped')
    assert.deepEqual(calls.map((c) => [c.m, ...c.a]), [['AIAskVault', 'Hello?', '[]']])
    await clean(opened)
  })
})
