import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { FakeBackend, uninstall } from '../testing/fakeBackend'
import { FakeICloud } from '../testing/fakes/icloud'
import { base64Text, contentToHtml, ICloudRichDocument, icloudMessages, driveItem, previewKind, migrationSummary, outlineShown, plainTextOf, parseTagList, shareRoleLabel, splitPermissions, readMoveRecent, readRecentDocs, recentDocsKey, rememberMoveDestination, rememberOpened, sortItems, type DocItem } from './cloudDocs'

const item = (name: string, kind: DocItem['kind'], modifiedTime?: string, id = name): DocItem => ({ id, name, kind, modifiedTime })

describe('listing order', () => {
  const items = [
    item('notes 10', 'doc', '2026-12-01T00:00:00Z'),
    item('Zeta', 'folder'),
    item('notes 9', 'doc', '2026-12-03T00:00:00Z'),
    item('alpha', 'folder'),
    item('Budget', 'file', '2026-12-02T00:00:00Z'),
  ]
  const cases: [string, Parameters<typeof sortItems>[1], { id: string; openedAt: number }[], string[]][] = [
    ['Title A–Z: folders first, case and numbers in natural order', 'title', [], ['alpha', 'Zeta', 'Budget', 'notes 9', 'notes 10']],
    ['Last opened by me: nothing opened, newest modified first', 'opened', [], ['alpha', 'Zeta', 'notes 9', 'Budget', 'notes 10']],
    ['Last opened by me: opened here first, newest first', 'opened', [{ id: 'notes 10', openedAt: 5 }, { id: 'Budget', openedAt: 9 }], ['alpha', 'Zeta', 'Budget', 'notes 10', 'notes 9']],
  ]
  it.each(cases)('%s', (_name, sort, recent, want) => {
    expect(sortItems(items, sort, recent.map((r) => ({ ...r, title: r.id }))).map((i) => i.name)).toEqual(want)
  })
})

describe('recently opened documents', () => {
  beforeEach(() => localStorage.clear())

  it('keeps eight per provider, newest first, one entry per document', () => {
    for (let i = 1; i <= 9; i++) rememberOpened('google', { id: `d${i}`, title: `Doc ${i}` }, i)
    rememberOpened('google', { id: 'd5', title: 'Doc 5 renamed' }, 10)
    rememberOpened('icloud', { id: 'c1', title: 'Cloud' }, 11)
    const all = readRecentDocs()
    expect(all.google.map((d) => d.id)).toEqual(['d5', 'd9', 'd8', 'd7', 'd6', 'd4', 'd3', 'd2'])
    expect(all.google[0]).toEqual({ id: 'd5', title: 'Doc 5 renamed', openedAt: 10 })
    expect(all.icloud).toEqual([{ id: 'c1', title: 'Cloud', openedAt: 11 }])
  })

  it('keeps five move destinations, newest first, one per folder', () => {
    for (const id of ['a', 'b', 'c', 'd', 'e', 'f', 'c']) rememberMoveDestination({ id, name: id.toUpperCase() })
    expect(readMoveRecent()).toEqual(['c', 'f', 'e', 'd', 'b'].map((id) => ({ id, name: id.toUpperCase() })))
  })

  it.each([['not JSON', '{'], ['a list', '[]'], ['wrong entries', '{"google":[{"id":1}]}']])('%s in storage gives empty lists', (_n, raw) => {
    localStorage.setItem(recentDocsKey, raw)
    expect(readRecentDocs()).toEqual({ google: [], icloud: [] })
  })
})

describe('entries and content', () => {
  it('a shortcut stands for its target, with its kind', () => {
    const f = driveItem({ id: 's1', name: 'Plan', mimeType: 'application/vnd.google-apps.shortcut', shortcutDetails: { targetId: 'd1', targetMimeType: 'application/vnd.google-apps.document' } })
    expect(f).toMatchObject({ id: 'd1', kind: 'doc', encrypted: false })
    expect(driveItem({ id: 'e', name: 'x', mimeType: 'application/octet-stream', appProperties: { zarivaEncrypted: 'true' } })).toMatchObject({ kind: 'file', encrypted: true })
  })

  it('gives the text of editor HTML, a line per paragraph and cell', () => {
    expect(plainTextOf('<h1>Packing</h1><ul><li><p>Boots &amp; <strong>socks</strong></p></li></ul><table><tbody><tr><td><p>a</p></td><td><p>b</p></td></tr></tbody></table>')).toBe('Packing\nBoots & socks\na\nb')
  })

  it.each([
    ['HTML stays', '<h1>A</h1><p>b</p>', '<h1>A</h1><p>b</p>'],
    ['plain text becomes escaped paragraphs', 'a < b\n\nc', '<p>a &lt; b</p><p></p><p>c</p>'],
    ['empty content is one empty paragraph', '', '<p></p>'],
  ])('%s', (_n, content, html) => {
    expect(contentToHtml(content)).toBe(html)
  })
})

describe('migration summary', () => {
  const note = { localPath: '/v/a.md', title: 'a', driveFileId: 'd', webViewLink: '', migratedAt: '' }
  it.each([
    [{ migrated: null, skippedEncrypted: 0, failedToRead: [] }, 'No notes left to migrate'],
    [{ migrated: [note], skippedEncrypted: 1, failedToRead: [] }, 'Migrated 1 note to Google Docs; 1 encrypted note skipped'],
    [{ migrated: [note, note], skippedEncrypted: 3, failedToRead: ['/v/x.md', '/v/y.md'] }, 'Migrated 2 notes to Google Docs; 3 encrypted notes skipped; 2 notes could not be read'],
  ])('%j', (result, text) => {
    expect(migrationSummary(result)).toBe(text)
  })
})

describe('typed tag lists', () => {
  it.each([
    ['', []],
    ['garden, #Plans ,, plans, ##two words ', ['garden', 'Plans', 'two words']],
    [' # , #', []],
  ])('%j', (text, tags) => {
    expect(parseTagList(text)).toEqual(tags)
  })
})

describe('sharing', () => {
  it('splits people from the link and drops deleted grants', () => {
    const perms = [
      { id: 'o', type: 'user', role: 'owner', emailAddress: 'ada@example.org' },
      { id: 'a', type: 'anyone', role: 'commenter' },
      { id: 'x', type: 'user', role: 'writer', deleted: true },
      { id: 'd', type: 'domain', role: 'reader', domain: 'example.org' },
    ]
    const { people, linkRole } = splitPermissions(perms)
    expect(people.map((p) => p.id)).toEqual(['o', 'd'])
    expect(linkRole).toBe('commenter')
    expect(splitPermissions([]).linkRole).toBe('')
  })
  it.each([['reader', 'Viewer'], ['commenter', 'Commenter'], ['writer', 'Editor'], ['custom', 'custom']])('%s reads %s', (role, label) => {
    expect(shareRoleLabel(role)).toBe(label)
  })
})

describe('the outline beside a document', () => {
  it.each([
    ['wide with three headings', null, false, 1120, 3, true],
    ['too narrow', null, false, 1119, 3, false],
    ['two headings', null, false, 1400, 2, false],
    ['closed by the user stays closed', 'closed', false, 1400, 9, false],
    ['opened by hand while narrow', null, true, 600, 0, true],
    ['any other stored value counts as absent', 'open', false, 1400, 3, true],
  ] as const)('%s', (_n, stored, byHand, width, headings, shown) => {
    expect(outlineShown(stored, byHand, width, headings)).toBe(shown)
  })
})

describe('previews', () => {
  it.each([
    ['application/vnd.google-apps.spreadsheet', 'sheet'],
    ['application/vnd.google-apps.presentation', 'slides'],
    ['image/png', 'image'],
    ['image/svg+xml', 'none'],
    ['text/csv', 'text'],
    ['application/json', 'text'],
    ['application/pdf', 'pdf'],
  ])('%s shows as %s', (mime, kind) => {
    expect(previewKind(mime)).toBe(kind)
  })
  it('decodes Base64 text as UTF-8', () => {
    expect(base64Text(btoa(String.fromCharCode(...new TextEncoder().encode('Beet · 3 €'))))).toBe('Beet · 3 €')
  })
})

describe('a CloudKit document in the editor', () => {
  afterEach(() => uninstall())

  it('saves with the tag it holds, refuses once the document moved on, and lets an ended sign-in through', async () => {
    const fake = new FakeBackend()
    const icloud = (fake.icloud = new FakeICloud())
    icloud.docs.push({ id: 'd1', title: 'Plan', content: 'Rent', folderId: '', recordChangeTag: 'tag-0' })
    fake.install()
    const doc = new ICloudRichDocument('d1')
    expect((await doc.load())[0]!.html).toBe('<p>Rent</p>')
    await doc.save('', '<p>Rent 900</p>')
    await doc.save('', '<p>Rent 950</p>')
    expect(icloud.docs[0]!.content).toBe('<p>Rent 950</p>')

    // Another device writes: the next save is refused and changes nothing.
    icloud.docs[0]!.recordChangeTag = 'elsewhere'
    icloud.docs[0]!.content = 'theirs'
    await expect(doc.save('', '<p>mine</p>')).rejects.toThrow(icloudMessages.conflict)
    expect(icloud.docs[0]!.content).toBe('theirs')
    await doc.load()
    await doc.save('', '<p>mine</p>')
    expect(icloud.docs[0]!.content).toBe('<p>mine</p>')

    const handlers = icloud.handlers()
    icloud.handlers = () => ({ ...handlers, ICloudDocsUpdateContent: () => { throw new Error('icloud docs: icloud: re-authentication required') } })
    await expect(doc.save('', '<p>later</p>')).rejects.toThrow(/re-authentication required/)
  })
})
