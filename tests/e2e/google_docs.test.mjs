// The Docs operations through the test host against the fake Google server:
// a Doc with a footnote read as the editor's blocks, a targeted save around
// the footnote, a tab save that leaves the other tab alone, and a save on a
// stale revision refused with the changed-elsewhere text.
//   with-keyring node google_docs.test.mjs <zedizedu-testhost>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { playGoogleConsent, useTestHost } from './testhost.mjs'
import { bodyContent, bodyText as text, footnote } from './docs_body.mjs'

const docMime = 'application/vnd.google-apps.document'

const host = useTestHost({
  bin: process.argv[2],
  prefix: 'zz-gdocs-',
  keyring: 'shared',
  vault: { 'a.md': '# a\n' },
  google: {
    user: { id: '7', email: 'ada@example.com', name: 'Ada' },
    documents: [
      {
        documentId: 'notes', revisionId: 'r1', inlineObjects: {},
        body: { content: bodyContent([['HEADING_1', 'Beds\n'], ['NORMAL_TEXT', 'See', footnote(), ' here\n'], ['NORMAL_TEXT', 'Water\n']]) },
        footnotes: { fn1: { content: [{ startIndex: 0, endIndex: 6, paragraph: { elements: [{ startIndex: 0, endIndex: 6, textRun: { content: 'Rain.\n' } }] } }] } },
      },
      {
        documentId: 'tabbed', revisionId: 't1',
        tabs: [
          { tabProperties: { tabId: 't.1', title: 'One', index: 0 }, documentTab: { body: { content: bodyContent([['NORMAL_TEXT', 'First\n']]) } } },
          { tabProperties: { tabId: 't.2', title: 'Two', index: 1 }, documentTab: { body: { content: bodyContent([['NORMAL_TEXT', 'Second\n']]) } } },
        ],
      },
    ],
    files: [
      { id: 'notes', name: 'Garden notes', mimeType: docMime },
      { id: 'tabbed', name: 'Two tabs', mimeType: docMime },
    ],
  },
})

const google = (m, ...a) => host.envelope('GoogleAPI', m, a)
const stored = async (id) => (await host.google.state()).documents.find((d) => d.documentId === id)

test('signed in', async () => {
  assert.equal((await host.envelope('App', 'SetVaultPath', [host.vaultDir])).ok, true)
  const connecting = host.call('GoogleAPI', 'GoogleConnect')
  await playGoogleConsent(host)
  assert.equal(await connecting, null)
})

test('a Doc with a footnote reads as blocks with its locked paragraph', async () => {
  const s = await google('GoogleDocGetStructure', 'notes')
  assert.equal(s.ok, true, s.e)
  assert.equal(s.r.revisionId, 'r1')
  assert.equal(s.r.targetedEditOk, true)
  assert.deepEqual(s.r.unsupported, ['footnote'])
  assert.deepEqual(s.r.blocks.map((b) => Object.keys(b)), [['paragraph'], ['paragraph'], ['paragraph']])
  const [heading, note, water] = s.r.blocks.map((b) => b.paragraph)
  assert.deepEqual([heading.style, heading.runs[0].text, heading.startIndex, heading.endIndex], ['HEADING_1', 'Beds\n', 1, 6])
  assert.equal(note.locked, 'footnote')
  assert.deepEqual([note.startIndex, note.endIndex], [6, 16])
  assert.equal(water.locked, undefined)
})

test('a targeted save changes the paragraph and keeps the footnote', async () => {
  const edit = { start: 16, end: 22, requests: [{ insertText: { location: { index: 1 }, text: 'Water twice a day\n' } }] }
  const saved = await google('GoogleDocUpdateSegments', 'notes', '', 'r1', [edit])
  assert.equal(saved.ok, true, saved.e)
  const doc = await stored('notes')
  assert.equal(text(doc.body.content), 'Beds\nSee^ here\nWater twice a day\n')
  assert.equal(doc.footnotes.fn1.content[0].paragraph.elements[0].textRun.content, 'Rain.\n')
  const batch = (await host.google.state()).batchUpdates.at(-1)
  assert.deepEqual(batch.writeControl, { requiredRevisionId: 'r1' })

  // The editor still holds r1: the next save is refused and changes nothing.
  const stale = await google('GoogleDocUpdateSegments', 'notes', '', 'r1', [edit])
  assert.deepEqual(stale, { ok: false, e: 'the document was changed elsewhere since it was last loaded -- reload it before saving again' })
  assert.equal(text((await stored('notes')).body.content), 'Beds\nSee^ here\nWater twice a day\n')
})

test('saving one tab leaves the other as it was', async () => {
  const saved = await google('GoogleDocUpdateTabStructure', 'tabbed', 't.2', [{ insertText: { location: { index: 1 }, text: 'Replaced' } }], [])
  assert.equal(saved.ok, true, saved.e)
  const doc = await stored('tabbed')
  assert.equal(text(doc.tabs[0].documentTab.body.content), 'First\n')
  assert.equal(text(doc.tabs[1].documentTab.body.content), 'Replaced\n')
})

test('with write access off a save is refused before Docs is asked', async () => {
  const before = (await host.google.requests()).length
  const permissions = async (change) => {
    const got = await host.envelope('App', 'PermissionsGet', [])
    const set = await host.envelope('App', 'PermissionsSet', [{ ...got.r, ...change }])
    assert.equal(set.ok, true, set.e)
  }
  await permissions({ googleWriteAllowed: false })
  try {
    const refused = await google('GoogleDocsCreate', 'Plan', '', '')
    assert.deepEqual(refused, { ok: false, e: 'google workspace write access is turned off (Settings → Permissions & Privacy)' })
    assert.equal((await host.google.requests()).length, before)
  } finally {
    await permissions({ googleWriteAllowed: true })
  }
})
