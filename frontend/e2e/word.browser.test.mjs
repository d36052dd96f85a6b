// Browser tests of Word files of the Drive in the rich-text editor and of
// "Create document with voice", over the sample page's in-memory Drive
// (driven through `window.sampleBackend`), under the window's policy.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { env, newPage, useBrowser, violations } from './harness.mjs'

useBrowser()

const backend = (page, fn, arg) => page.evaluate(([body, a]) => new Function('b', 'a', body)(window.sampleBackend, a), [fn, arg])
const callsOf = (page, op) => backend(page, 'return b.calls.filter((c) => c.op === a).map((c) => c.args)', op)
const saved = (page) => page.getByRole('status').filter({ hasText: /^Saved$/ }).waitFor()

async function openWord(page, query) {
  await page.goto(`${env.sampleUrl}/dev/sample.html?empty&drive&${query}`)
  await page.getByRole('list', { name: 'Documents' }).getByRole('button', { name: 'Quarterly report.docx', exact: true }).click()
  const text = page.getByLabel('Document text')
  await text.getByText('Quarterly report').waitFor()
  return text
}

describe('Word files of the Drive', () => {
  test('opens in the editor, keeps locked content and saves changed paragraphs as block edits', async () => {
    const { page, problems, context } = await newPage()
    const text = await openWord(page, 'word')
    assert.deepEqual(await callsOf(page, 'GoogleDriveOpenWord'), [['word-report']])
    await text.getByText('Region | Sales [table]').waitFor()
    await text.getByText('Sales chart [image]').waitFor()
    assert.equal(await text.locator('strong').textContent(), 'twelve per cent')

    await text.getByText('Hire two people').click()
    await page.keyboard.press('End')
    await page.keyboard.type(' in May')
    await page.keyboard.press('Control+s')
    await saved(page)
    const [[id, modified, edits]] = await callsOf(page, 'GoogleDriveSaveWord')
    assert.equal(id, 'word-report')
    assert.equal(modified, '2026-11-20T10:00:00Z')
    assert.deepEqual(edits.map((e) => e.keepId ?? e.block.paragraph.runs.map((r) => r.text).join('')), ['b0', 'b1', 'b2', 'Hire two people in May', 'b4'])
    assert.equal(edits[3].block.paragraph.listKind, 'bullet')

    // A second save passes the new modified time and the ids of the file as saved.
    await text.getByText('Quarterly report').click()
    await page.keyboard.press('End')
    await page.keyboard.type(' 2026')
    await page.keyboard.press('Control+s')
    await saved(page)
    const [, [, modified2, edits2]] = await callsOf(page, 'GoogleDriveSaveWord')
    assert.equal(modified2, '2026-11-20T10:01:00.000Z')
    assert.deepEqual(edits2.map((e) => e.keepId ?? 'new'), ['new', 'b1', 'b2', 'b3', 'b4'])

    // Changed elsewhere: the Drive's answer is shown with a reload.
    await backend(page, 'b.words.get("word-report").file.modifiedTime = "2026-12-01T00:00:00Z"')
    await page.keyboard.type('!')
    await page.keyboard.press('Control+s')
    await page.getByRole('alert').filter({ hasText: 'google drive: file was modified elsewhere since it was last read' }).getByRole('button', { name: 'Reload' }).click()
    await text.getByText('Quarterly report 2026').waitFor()
    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('a file the user may only view opens read-only and says so', async () => {
    const { page, problems, context } = await newPage()
    const text = await openWord(page, 'word=view')
    await page.getByRole('note').filter({ hasText: 'You can view this Word file but not edit it.' }).waitFor()
    assert.equal(await text.getAttribute('contenteditable'), 'false')
    assert.deepEqual(problems, [])
    await context.close()
  })
})

// A microphone that plays a tone, so that recording works without a device.
const fakeMicrophone = () => {
  navigator.mediaDevices.getUserMedia = async () => {
    const ctx = new AudioContext()
    const osc = ctx.createOscillator()
    const out = ctx.createMediaStreamDestination()
    osc.connect(out)
    osc.start()
    return out.stream
  }
}

describe('Create document with voice', () => {
  test('drafts a Doc from a typed prompt with Drive and vault context, and opens it', async () => {
    const { page, problems, context } = await newPage()
    await page.goto(`${env.sampleUrl}/dev/sample.html?empty&drive`)
    await backend(page, 'b.aiAvailable = true; b.semanticHits = [{ path: "/home/ada/Notes/Inbox.md", name: "Inbox", score: 0.9 }]')
    await page.getByRole('button', { name: 'Create document with voice' }).click()
    const modal = page.getByRole('dialog', { name: 'Create document with voice' })
    await modal.getByLabel('Prompt').fill('garden')
    await modal.getByLabel('Use related Google Drive files as context').check()
    await modal.getByLabel('Use related notes of the vault as context').check()
    await modal.getByRole('button', { name: 'Create document' }).click()
    await page.getByLabel('Document text').waitFor()
    const [[input, action]] = await callsOf(page, 'AIComplete')
    assert.equal(action, 'draft-as:document')
    assert.match(input, /^garden\n\nRelated Google Drive files:\n- Garden\n/)
    assert.match(input, /Related notes of the vault:\n- Inbox$/)
    const [[title, body, parent]] = await callsOf(page, 'GoogleDocsCreate')
    assert.equal(body, `draft-as:document: ${input}`)
    assert.equal(title, 'draft-as:document: garden')
    assert.equal(parent, '')
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('the microphone fills the prompt from the transcription, and the refusal without an endpoint is shown', async () => {
    const { page, problems, context } = await newPage()
    await page.addInitScript(fakeMicrophone)
    await page.goto(`${env.sampleUrl}/dev/sample.html?empty&drive`)
    await page.getByRole('button', { name: 'Create document with voice' }).click()
    const modal = page.getByRole('dialog', { name: 'Create document with voice' })
    const create = modal.getByRole('button', { name: 'Create document' })
    assert.equal(await create.isDisabled(), true)

    await modal.getByRole('button', { name: 'Record' }).click()
    await modal.getByRole('button', { name: 'Stop recording' }).click()
    await modal.getByRole('alert').filter({ hasText: 'transcription: no provider configured (set a transcription API key, or a custom transcription URL for a local server)' }).waitFor()

    await backend(page, 'b.transcript = "A packing list for the trip"')
    await modal.getByRole('button', { name: 'Record' }).click()
    await modal.getByRole('button', { name: 'Stop recording' }).click()
    await page.waitForFunction(() => document.querySelector('[aria-label="Prompt"]').value === 'A packing list for the trip')
    const [[audio, fileName, type]] = await callsOf(page, 'TranscribeAudio')
    assert.ok(audio.length > 0 && !audio.startsWith('data:'))
    assert.match(fileName, /^prompt\.(webm|ogg)$/)
    assert.match(type, /^audio\//)

    // The model's unavailable text is shown as it is, and nothing is created.
    await backend(page, 'b.aiAvailable = false')
    await create.click()
    await modal.getByRole('alert').filter({ hasText: 'AIComplete is unavailable in this session' }).waitFor()
    assert.deepEqual(await callsOf(page, 'GoogleDocsCreate'), [])
    assert.deepEqual(problems, [])
    await context.close()
  })
})
