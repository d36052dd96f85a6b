// A Word file of the Drive in the rich-text editor against the real back
// end and the fake Google server: the file (made with python-docx) opens
// through GoogleDriveOpenWord, a typed edit is saved by the autosave, and
// the fake gets one upload holding it. The Drive listing, the opening and
// the save all go through the back end. Runs under with-keyring
// (tests/e2e/CMakeLists.txt).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { launchChromium, startBrowserHost, violations } from './harness.mjs'
import { signInToGoogle } from '../../tests/e2e/testhost.mjs'

const fixture = new URL('../../tests/e2e/word_fixture.py', import.meta.url).pathname
const docx = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'
const bearer = 'word-browser-token'
const python = (...args) => execFileSync('/usr/bin/python3', [fixture, ...args], { encoding: 'utf8' })

let browser
before(async () => (browser = await launchChromium()))
after(() => browser?.close())

test('a Word file opens through the back end and the autosave uploads the typed edit', async () => {
  const work = mkdtempSync(path.join(tmpdir(), 'zz-word-ui-'))
  python('make', path.join(work, 'report.docx'))
  const bytes = readFileSync(path.join(work, 'report.docx'))
  const file = { id: 'w1', name: 'Quarterly report.docx', mimeType: docx, modifiedTime: '2026-12-20T10:00:00.000Z', parents: ['root'] }
  const h = await startBrowserHost({
    keyring: 'shared',
    google: {
      user: { id: '7', email: 'grace@example.com', name: 'Grace' },
      accessTokens: [bearer],
      files: [{ ...file, size: String(bytes.length), capabilities: { canEdit: true }, contentBase64: bytes.toString('base64') }],
    },
  })
  try {
    await signInToGoogle(h)
    const { page, context, problems } = await h.open(browser, {
      storage: { 'zariva-welcome-tour-completed': '2', 'zedizedu-docs-provider': 'google' },
    })
    const view = page.locator('[data-view="google-docs"]')
    await view.waitFor()
    // The workspace may have asked before the sign-in settled: ask again.
    const card = view.locator('.card-open', { hasText: 'Quarterly report' })
    for (let i = 0; i < 50 && !(await card.count()); i++) {
      const again = view.getByRole('button', { name: /^(Try again|Connect Google Account)$/ })
      if (await again.count()) await again.first().click()
      await page.waitForTimeout(200)
    }
    await card.click()
    const text = page.getByLabel('Document text')
    await text.getByText('Hire two people').waitFor()
    await text.getByText('Region Sales North 120 Total 120').waitFor()

    await text.getByText('Hire two people').click()
    await page.keyboard.press('End')
    await page.keyboard.type(' in May')
    await page.getByRole('status').filter({ hasText: /^Saved$/ }).waitFor({ timeout: 15000 })

    const uploads = (await h.google.requests()).filter((r) => r.method === 'PATCH' && r.path === '/upload/drive/v3/files/w1')
    assert.equal(uploads.length, 1)
    const res = await fetch(`${h.google.base}/drive/v3/files/w1?alt=media`, { headers: { Authorization: `Bearer ${bearer}` } })
    writeFileSync(path.join(work, 'saved.docx'), Buffer.from(await res.arrayBuffer()))
    const body = JSON.parse(python('dump', path.join(work, 'saved.docx')))
    assert.deepEqual(body.map((b) => b.at(-1)), [
      'Quarterly report', 'Sales grew twelve per cent this quarter.', 'Hire two people in May', 'Open the second shop',
      'Region | Sales | North | 120 | Total 120 | Total 120', 'Outlook', '', 'Next quarter looks steady.',
    ])
    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  } finally {
    await h.call('GoogleAPI', 'GoogleDisconnect').catch(() => {})
    assert.equal(await h.close(), 0)
    rmSync(work, { recursive: true, force: true })
  }
})
