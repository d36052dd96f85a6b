// Word files in Drive through the test host against the fake Google server:
// a python-docx file opens as the editor's blocks with their locks and the
// picture as a data URL; a save that keeps every block and rewrites one
// paragraph uploads a file in which python-docx sees exactly that change;
// the modified time each save returns is the next one's, and a stale one
// uploads nothing. Run under with-keyring (the sign-in keeps its token).
//   with-keyring node word_files.test.mjs <zedizedu-testhost>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { closeAll } from './processes.mjs'
import { playGoogleConsent, startFakeGoogle, startTestHost } from './testhost.mjs'

const bin = process.argv[2]
const fixture = new URL('./word_fixture.py', import.meta.url).pathname
const docx = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'
const bearer = 'word-test-token'

function python(...args) {
  return execFileSync('/usr/bin/python3', [fixture, ...args], { encoding: 'utf8' })
}

test('a Word file opens as blocks and saves as block edits', async () => {
  const work = mkdtempSync(path.join(tmpdir(), 'zz-word-'))
  const source = path.join(work, 'report.docx')
  python('make', source)
  const bytes = readFileSync(source)
  const google = await startFakeGoogle({
    seed: {
      user: { id: '7', email: 'ada@example.com', name: 'Ada' },
      accessTokens: [bearer],
      files: [
        { id: 'w1', name: 'Quarterly report.docx', mimeType: docx, size: String(bytes.length), modifiedTime: '2026-12-20T10:00:00.000Z',
          capabilities: { canEdit: true }, contentBase64: bytes.toString('base64') },
        { id: 'p1', name: 'Scan.pdf', mimeType: 'application/pdf', content: '%PDF-1.4' },
      ],
    },
  })
  const host = await startTestHost({ bin, google, keyring: 'shared' })
  const uploaded = async () => {
    const res = await fetch(`${google.base}/drive/v3/files/w1?alt=media`, { headers: { Authorization: `Bearer ${bearer}` } })
    assert.equal(res.status, 200)
    const out = path.join(work, 'saved.docx')
    writeFileSync(out, Buffer.from(await res.arrayBuffer()))
    return JSON.parse(python('dump', out))
  }
  const uploads = async () => (await google.requests()).filter((r) => r.method === 'PATCH' && r.path === '/upload/drive/v3/files/w1').length
  try {
    const connecting = host.call('GoogleAPI', 'GoogleConnect')
    await playGoogleConsent(host)
    await connecting

    await assert.rejects(host.call('GoogleAPI', 'GoogleDriveOpenWord', 'p1'), /^Error: this file is not a Word document$/)

    const word = await host.call('GoogleAPI', 'GoogleDriveOpenWord', 'w1')
    assert.equal(word.file.canEdit, true)
    assert.equal(word.file.modifiedTime, '2026-12-20T10:00:00.000Z')
    const blocks = word.doc.blocks
    assert.deepEqual(blocks.map((b) => b.id), blocks.map((_, i) => `b${i}`))
    const shape = blocks.map((b) => b.locked ? `locked:${b.locked}` : b.image ? 'image' : b.table ? 'table' : `p:${b.paragraph.runs.map((r) => r.text).join('')}`)
    assert.deepEqual(shape, [
      'p:Quarterly report', 'p:Sales grew twelve per cent this quarter.', 'p:Hire two people', 'p:Open the second shop',
      'locked:complexTable', 'p:Outlook', 'image', 'p:Next quarter looks steady.',
    ])
    assert.equal(blocks[0].paragraph.styleId, 'Heading1')
    assert.equal(blocks[2].paragraph.listKind, 'bullet')
    assert.equal(blocks[4].text, 'Region Sales North 120 Total 120')
    const picture = blocks[6].image
    assert.equal(picture.contentType, 'image/png')
    assert.match(word.images[picture.partName], /^data:image\/png;base64,iVBORw0KGgo/)
    const before = await uploaded()

    // Keep every block, rewrite the second paragraph.
    const edits = blocks.map((b) => (b.id === 'b1'
      ? { block: { kind: 'paragraph', paragraph: { runs: [{ text: 'Sales fell ' }, { text: 'two', bold: true }, { text: ' per cent.' }] } } }
      : { keepId: b.id }))
    const saved = await host.call('GoogleAPI', 'GoogleDriveSaveWord', 'w1', word.file.modifiedTime, edits)
    assert.notEqual(saved.modifiedTime, word.file.modifiedTime)
    const after = await uploaded()
    const want = before.map((b, i) => (i === 1 ? ['p', 'Normal', 'Sales fell two per cent.'] : b))
    assert.deepEqual(after, want)
    assert.equal((await google.state()).files.find((f) => f.id === 'w1').name, 'Quarterly report.docx')

    // The stale time uploads nothing; the returned one saves again.
    await assert.rejects(host.call('GoogleAPI', 'GoogleDriveSaveWord', 'w1', word.file.modifiedTime, edits),
      /^Error: google drive: file was modified elsewhere since it was last read$/)
    assert.equal(await uploads(), 1)
    const again = await host.call('GoogleAPI', 'GoogleDriveSaveWord', 'w1', saved.modifiedTime, edits.map((e, i) => (i === 1 ? { keepId: 'b1' } : e)))
    assert.ok(again.modifiedTime > saved.modifiedTime)
    assert.equal(await uploads(), 2)
    assert.deepEqual(await uploaded(), want)
  } finally {
    rmSync(work, { recursive: true, force: true })
    await closeAll({ host, google })
  }
})
