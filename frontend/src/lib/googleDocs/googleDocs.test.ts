import { describe, expect, it, vi } from 'vitest'
import { blocksToHtml, htmlToBlocks } from './html'
import { clickableHref, fromWireBlocks, isTable, type Block, type Paragraph, type WireBlock } from './model'
import { blocksToRequests, type Request } from './requests'
import { buildTargetedModel, computeSegments, lockedCellMessage, messages, SaveRefused } from './segments'
import { fromWireStructure, GoogleDocSession, saveMessages, type DocsBackend, type DocStructure, type WireDocStructure } from './session'

const p = (text: string, extra: Partial<Paragraph> = {}): Paragraph => ({ style: 'NORMAL_TEXT', runs: text ? [{ text }] : [], ...extra })

describe('blocks to editor HTML', () => {
  const cases: [string, Block[], string][] = [
    ['heading and title', [p('A', { style: 'HEADING_2' }), p('T', { style: 'TITLE' })], '<h2>A</h2><p data-style="title">T</p>'],
    ['escaped and cleaned text', [p('a<b>&\u0001\ufeff\rc')], '<p>a&lt;b&gt;&amp;\nc</p>'],
    [
      'inline marks inner to outer',
      [{ runs: [{ text: 'x', bold: true, italic: true, link: 'https://e.x', foregroundColor: '#ff0000' }] }],
      '<p><a href="https://e.x"><strong><em><span data-text-color="#ff0000" style="color: #ff0000">x</span></em></strong></a></p>',
    ],
    [
      'nested bullets',
      [p('a', { listType: 'bullet', listLevel: 0 }), p('b', { listType: 'bullet', listLevel: 1 }), p('c', { listType: 'bullet', listLevel: 0 })],
      '<ul><li><p>a</p><ul><li><p>b</p></li></ul></li><li><p>c</p></li></ul>',
    ],
    [
      'code lines of one language',
      [{ runs: [{ text: 'x = 1', code: true }], codeLanguage: 'py' }, { runs: [{ text: 'y', code: true }], codeLanguage: 'py' }],
      '<pre><code class="language-py">x = 1\ny</code></pre>',
    ],
    ['quote', [p('q', { blockquote: true }), p('r', { blockquote: true })], '<blockquote><p>q</p><p>r</p></blockquote>'],
    [
      'paragraph attributes',
      [p('c', { alignment: 'CENTER', lineSpacing: 150, indentStartPt: 72 })],
      '<p data-align="center" data-line-spacing="1.50" data-indent="2" style="text-align: center; line-height: 1.50; margin-left: 72pt">c</p>',
    ],
    [
      'locked paragraphs numbered outside tables',
      [p('E = mc2', { locked: 'equation' }), { kind: 'table', rows: [[{ paragraphs: [p('', { locked: 'footnote' })] }, { paragraphs: [] }]] }, p('', { locked: 'weird' })],
      '<div data-locked-block="" data-kind="equation" data-ordinal="0">E = mc2 [equation]</div>' +
        '<table><tbody><tr><td><div data-locked-block="" data-kind="footnote" data-ordinal="-1">[footnote]</div></td><td><p></p></td></tr></tbody></table>' +
        '<div data-locked-block="" data-kind="weird" data-ordinal="1">[locked content]</div>',
    ],
  ]
  it.each(cases)('%s', (_, blocks, html) => expect(blocksToHtml(blocks)).toBe(html))
})

describe('editor HTML to blocks', () => {
  const cases: [string, string, Paragraph[]][] = [
    ['empty gives one empty paragraph', '', [p('')]],
    ['pixel font size and short colour', '<p><span style="font-size: 16px; color: #ABC">x</span></p>', [{ style: 'NORMAL_TEXT', runs: [{ text: 'x', fontSizePt: 12, foregroundColor: '#aabbcc' }] }]],
    ['closing restores the state', '<p><b>a<i>b</i></b>c</p>', [{ style: 'NORMAL_TEXT', runs: [{ text: 'a', bold: true }, { text: 'b', bold: true, italic: true }, { text: 'c' }] }]],
    ['entities and line breaks', '<p>a&amp;b&#65;&#xD800;\nc</p>', [p('a&bA&#xD800; c')]],
    ['ordered list level', '<ol><li><p>a</p><ol><li><p>b</p></li></ol></li></ol>', [p('a', { listType: 'number', listLevel: 0 }), p('b', { listType: 'number', listLevel: 1 })]],
    ['pre lines', '<pre><code class="language-ts">a\nb</code></pre>', [{ style: 'NORMAL_TEXT', codeLanguage: 'ts', runs: [{ text: 'a', code: true }] }, { style: 'NORMAL_TEXT', codeLanguage: 'ts', runs: [{ text: 'b', code: true }] }]],
    ['font family from style', `<p><span style="font-family: 'Fira Sans', serif">x</span></p>`, [{ style: 'NORMAL_TEXT', runs: [{ text: 'x', fontFamily: 'Fira Sans' }] }]],
  ]
  it.each(cases)('%s', (_, html, blocks) => expect(htmlToBlocks(html)).toEqual(blocks))

  it('round-trips the block model', () => {
    const blocks: Block[] = [
      p('Title', { style: 'TITLE' }),
      { style: 'NORMAL_TEXT', runs: [{ text: 'x', underline: true, strikethrough: true, baselineOffset: 'SUPERSCRIPT', backgroundColor: '#00ff00', fontSizePt: 14 }] },
      p('a', { listType: 'bullet', listLevel: 0 }),
      p('b', { listType: 'bullet', listLevel: 2 }),
      p('q', { blockquote: true, alignment: 'END' }),
      { kind: 'table', rows: [[{ paragraphs: [p('1')] }, { paragraphs: [p('2')] }]] },
    ]
    expect(htmlToBlocks(blocksToHtml(blocks))).toEqual(blocks)
  })
})

function find(requests: Request[], kind: string): any[] {
  return requests.filter((r) => kind in r).map((r) => r[kind] as Record<string, any>)
}

describe('blocks to update requests', () => {
  it('nested bullets get tab characters and bullets in reverse order', () => {
    const { requests } = blocksToRequests([p('a', { listType: 'bullet' }), p('intro'), p('b', { listType: 'number' }), p('c', { listType: 'number', listLevel: 2 })])
    const inserts = find(requests, 'insertText').map((r) => [r.location.index, r.text])
    expect(inserts).toEqual([[1, 'a'], [2, '\n'], [3, 'intro'], [8, '\n'], [9, 'b'], [10, '\n'], [11, '\t\t'], [13, 'c'], [14, '\n']])
    expect(find(requests, 'createParagraphBullets')).toEqual([
      { range: { startIndex: 9, endIndex: 15 }, bulletPreset: 'NUMBERED_DECIMAL_ALPHA_ROMAN' },
      { range: { startIndex: 1, endIndex: 3 }, bulletPreset: 'BULLET_DISC_CIRCLE_SQUARE' },
    ])
    expect(find(requests, 'deleteParagraphBullets')).toEqual([{ range: { startIndex: 3, endIndex: 9 } }])
  })

  it('writes 16 px as 12 pt and #abc as fractions', () => {
    const block = htmlToBlocks('<p><span style="font-size: 16px" data-text-color="#abc">x</span></p>')[0]!
    const [style] = find(blocksToRequests([block]).requests, 'updateTextStyle')
    expect(style.textStyle).toEqual({ fontSize: { magnitude: 12, unit: 'PT' }, foregroundColor: { color: { rgbColor: { red: 0.667, green: 0.733, blue: 0.8 } } } })
    expect(style.fields).toBe('bold,italic,underline,strikethrough,baselineOffset,foregroundColor,backgroundColor,weightedFontFamily,fontSize,link')
  })

  it('a 2×3 table advances the index by 17; fills name the tables by their order', () => {
    const cell = { paragraphs: [p('c')] }
    const { requests, tableFills } = blocksToRequests([p('before'), { kind: 'table', rows: [[cell, cell, cell], [cell, cell, cell]] }, p('after'), { kind: 'table', rows: [[cell]] }])
    expect(find(requests, 'insertTable')).toEqual([{ rows: 2, columns: 3, location: { index: 8 } }, { rows: 1, columns: 1, location: { index: 31 } }])
    expect(find(requests, 'insertText')[2]).toEqual({ location: { index: 25 }, text: 'after' })
    expect(tableFills.map((f) => f.tableIndex)).toEqual([0, 1])
  })

  it('styles quotes, rules and code paragraphs', () => {
    const { requests } = blocksToRequests([p('q', { blockquote: true }), { style: 'NORMAL_TEXT', horizontalRule: true, runs: [] }, { runs: [{ text: 'x', code: true }], codeLanguage: 'go' }])
    const styles = find(requests, 'updateParagraphStyle')
    expect(styles[0].paragraphStyle).toEqual({ namedStyleType: 'NORMAL_TEXT' })
    expect(styles[1].paragraphStyle.indentStart).toEqual({ magnitude: 18, unit: 'PT' })
    expect(styles[1].paragraphStyle.borderLeft.width).toEqual({ magnitude: 3, unit: 'PT' })
    expect(styles[3].paragraphStyle.borderBottom.padding).toEqual({ magnitude: 6, unit: 'PT' })
    expect(styles[4].paragraphStyle.shading).toBeDefined()
    expect(find(requests, 'createNamedRange')).toEqual([{ name: 'zariva-code:go', range: { startIndex: 4, endIndex: 6 } }])
  })

  it('skips data URIs and sizes known images', () => {
    const { requests } = blocksToRequests([{ runs: [{ image: { sourceUri: 'data:image/png;base64,AA' } }, { image: { objectId: 'k1', widthPt: 10, heightPt: 20 } }] }])
    expect(find(requests, 'insertInlineImage')).toEqual([
      { uri: 'zariva-object:k1', location: { index: 1 }, objectSize: { width: { magnitude: 10, unit: 'PT' }, height: { magnitude: 20, unit: 'PT' } } },
    ])
  })
})

// A document: paragraph, an equation, a 1×2 table right after it (second
// cell holds a date chip), paragraph.
const lockedDoc: Block[] = [
  p('Before', { startIndex: 1, endIndex: 8 }),
  p('x2', { locked: 'equation', startIndex: 8, endIndex: 11 }),
  { kind: 'table', startIndex: 11, endIndex: 24, rows: [[{ paragraphs: [p('one')] }, { paragraphs: [p('Jan 1', { locked: 'dateChip' })], locked: 'dateChip' }]] },
  p('After', { startIndex: 24, endIndex: 30 }),
]

describe('targeted segments', () => {
  const model = buildTargetedModel(lockedDoc, 'rev1')
  const original = blocksToHtml(lockedDoc)

  it('an unchanged document sends nothing', () => expect(computeSegments(original, model)).toEqual([]))

  it('editing around an equation sends only the changed gap, its requests counting from the gap', () => {
    const segs = computeSegments(original.replace('<p>After</p>', '<p>Later</p>'), model)
    expect(segs).toHaveLength(1)
    expect(segs[0]).toMatchObject({ start: 24, end: 30 })
    expect(find(segs[0]!.requests, 'insertText')[0]).toEqual({ location: { index: 1 }, text: 'Later' })
    expect(find(segs[0]!.requests, 'deleteParagraphBullets')).toEqual([])
  })

  it('a changed plain cell becomes a cell segment', () => {
    const segs = computeSegments(original.replace('<p>one</p>', '<p>two</p>'), model)
    expect(segs).toEqual([{ start: 0, end: 0, requests: [], cell: { tableStart: 11, row: 0, column: 0, content: [p('two')] } }])
  })

  const eq = /<div data-locked-block[^>]*data-ordinal="0">.*?<\/div>/
  const refusals: [string, string, string][] = [
    ['deleted equation', original.replace(eq, ''), messages.locked],
    ['duplicated equation', original.replace(eq, (m) => m + m), messages.locked],
    ['removed table', original.replace(/<table>.*<\/table>/, ''), messages.tables],
    ['added table in a gap', original.replace('<p>Before</p>', '<table><tbody><tr><td><p>n</p></td></tr></tbody></table><p>Before</p>'), messages.tables],
    ['typing before a table', original.replace('<table>', '<p>hi</p><table>'), messages.beforeTable],
    ['added column', original.replace('</tr>', '<td><p></p></td></tr>'), messages.shape],
    ['merged cell', original.replace('<td>', '<td colspan="2">'), messages.shape],
    ['edited date cell', original.replace('Jan 1', 'Feb 2'), lockedCellMessage('dateChip')],
  ]
  it.each(refusals)('%s is refused', (_, html, message) => {
    expect(() => computeSegments(html, model)).toThrow(new SaveRefused(message))
  })

  it('picks the article of a locked label', () => {
    expect(lockedCellMessage('equation')).toMatch(/^A table cell with an equation in it was changed/)
    expect(lockedCellMessage('dateChip')).toMatch(/^A table cell with a date in it/)
  })
})

function backend(s: DocStructure, over: Partial<DocsBackend> = {}): DocsBackend {
  return {
    getStructure: vi.fn(async () => s),
    updateStructure: vi.fn(async () => {}),
    updateTabStructure: vi.fn(async () => {}),
    updateSegments: vi.fn(async () => {}),
    addTab: vi.fn(async () => ({ id: 'new' })),
    renameTab: vi.fn(async () => {}),
    deleteTab: vi.fn(async () => {}),
    fixEnlargedText: vi.fn(async () => 3),
    ...over,
  }
}

describe('document session', () => {
  it('a document without tabs is one tab saved as the whole document', async () => {
    const b = backend({ blocks: [p('x')] })
    const s = new GoogleDocSession('d', b)
    await s.load()
    expect(s.tabs.map((t) => [t.id, t.title])).toEqual([['', 'Tab 1']])
    await s.save('', '<p>y</p>')
    expect(b.updateStructure).toHaveBeenCalledOnce()
  })

  it('unsupported content without targeted saves cannot be saved', async () => {
    const b = backend({ blocks: lockedDoc, unsupported: ['equation'], revisionId: 'r', targetedEditOk: true })
    const s = new GoogleDocSession('d', b, () => false)
    await s.load()
    await expect(s.save('', '<p>y</p>')).rejects.toThrow(saveMessages.unsupported)
    expect(b.updateStructure).not.toHaveBeenCalled()
  })

  it('a targeted save sends segments and reloads; deleting the equation sends nothing', async () => {
    const b = backend({ blocks: lockedDoc, unsupported: ['equation'], revisionId: 'r', targetedEditOk: true })
    const s = new GoogleDocSession('d', b)
    await s.load()
    expect(s.tabs[0]!.unsupported).toEqual([])
    const html = s.tabs[0]!.html
    await s.save('', html.replace('Before', 'Earlier'))
    expect(b.updateSegments).toHaveBeenCalledWith('d', '', 'r', [expect.objectContaining({ start: 1, end: 8 })])
    await expect(s.save('', html.replace(/<div data-locked-block[^>]*>.*?<\/div>/, ''))).rejects.toThrow(messages.locked)
    expect(b.updateSegments).toHaveBeenCalledOnce()
  })

  const failures: [string, string][] = [
    ['the document changed elsewhere since it was last loaded', saveMessages.conflict],
    ['network down', saveMessages.failed],
  ]
  it.each(failures)('a failure "%s" shows its message and keeps the HTML', async (text, message) => {
    const s = new GoogleDocSession('d', backend({ blocks: [], tabs: [{ id: 'a', blocks: [] }] }, { updateTabStructure: vi.fn(async () => { throw new Error(text) }) }))
    await s.load()
    await expect(s.save('a', '<p>kept</p>')).rejects.toThrow(message)
    expect(s.tabs[0]!.html).toBe('<p>kept</p>')
  })

  it('saves run one after another in order', async () => {
    const order: string[] = []
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    const b = backend({ blocks: [], tabs: [{ id: 'a', blocks: [] }] }, {
      updateTabStructure: vi.fn(async (_d, _t, reqs) => {
        const text = find(reqs, 'insertText')[0].text
        if (text === 'one') await gate
        order.push(text)
      }),
    })
    const s = new GoogleDocSession('d', b)
    await s.load()
    const first = s.save('a', '<p>one</p>')
    const second = s.save('a', '<p>two</p>')
    release()
    await Promise.all([first, second])
    expect(order).toEqual(['one', 'two'])
  })

  it('manages tabs', async () => {
    const b = backend({ blocks: [], tabs: [{ id: 'a', title: 'A', blocks: [] }, { id: 'b', blocks: [] }, { id: 'c', parentTabId: 'b', blocks: [] }] })
    const s = new GoogleDocSession('d', b)
    await s.load('c')
    expect(s.activeTab).toBe('c')
    expect(s.tabs[1]!.title).toBe('Tab 2')
    const t = await s.addTab('  ')
    expect([t.title, s.activeTab]).toEqual(['Untitled', 'new'])
    await s.renameTab('a', '')
    expect(b.renameTab).not.toHaveBeenCalled()
    s.activeTab = 'c'
    await s.deleteTab('b')
    expect(s.tabs.map((x) => x.id)).toEqual(['a', 'new'])
    expect(s.activeTab).toBe('a')
    await s.deleteTab('new')
    await expect(s.deleteTab('a')).rejects.toThrow(saveMessages.lastTab)
    expect(await s.fixEnlargedText('a')).toBe('Set 3 paragraphs back to normal text')
  })
})

describe('a structure as the back end sends it', () => {
  // What GoogleDocGetStructure answers for a Doc with a heading, a table and
  // a paragraph holding a footnote: each block under its own key, each
  // paragraph's runs ending with its line break.
  const sent: WireDocStructure = JSON.parse(`{
    "blocks": [],
    "revisionId": "rev-9",
    "targetedEditOk": true,
    "unsupported": ["footnote"],
    "tabs": [{
      "id": "t.0", "title": "Tab 1", "index": 0, "targetedEditOk": true, "unsupported": ["footnote"],
      "blocks": [
        {"paragraph": {"style": "HEADING_1", "runs": [{"text": "Beds\\n"}], "startIndex": 1, "endIndex": 6}},
        {"table": {"rows": [[{"paragraphs": [{"style": "NORMAL_TEXT", "runs": [{"text": "Bed\\n"}]}]},
                             {"paragraphs": [{"style": "NORMAL_TEXT", "runs": [{"text": "Crop", "bold": true}, {"text": "\\n"}]}]}]],
                   "startIndex": 6, "endIndex": 19}},
        {"paragraph": {"style": "NORMAL_TEXT", "runs": [{"text": "See"}, {"text": " here\\n"}], "locked": "footnote", "startIndex": 19, "endIndex": 29}},
        {"paragraph": {"style": "NORMAL_TEXT", "runs": [{"text": "Water\\n"}], "startIndex": 29, "endIndex": 35}}
      ]
    }]
  }`)

  it('reads as the editor blocks and saves only what changed around the locked paragraph', async () => {
    const doc = fromWireStructure(sent)
    expect(doc.tabs![0]!.blocks.map((b) => (isTable(b) ? 'table' : b.style))).toEqual(['HEADING_1', 'table', 'NORMAL_TEXT', 'NORMAL_TEXT'])
    const b = backend(doc)
    const s = new GoogleDocSession('d', b)
    await s.load()
    const html = s.tabs[0]!.html
    expect(html).toBe(
      '<h1>Beds</h1><table><tbody><tr><td><p>Bed</p></td><td><p><strong>Crop</strong></p></td></tr></tbody></table>' +
        '<div data-locked-block="" data-kind="footnote" data-ordinal="0">See here [footnote]</div><p>Water</p>',
    )
    await s.save('t.0', html)
    expect(b.updateSegments).not.toHaveBeenCalled()
    await s.save('t.0', html.replace('<p>Water</p>', '<p>Water daily</p>'))
    expect(b.updateSegments).toHaveBeenCalledWith('d', 't.0', 'rev-9', [expect.objectContaining({ start: 29, end: 35 })])
  })

  it('leaves out what is neither a paragraph nor a table, and takes no blocks as none', () => {
    expect(fromWireBlocks([{ paragraph: { runs: [{ text: 'a' }] } }, {} as WireBlock, { table: { rows: [] } }])).toEqual([
      { runs: [{ text: 'a' }] },
      { kind: 'table', rows: [] },
    ])
    expect(fromWireBlocks(null)).toEqual([])
    expect(fromWireStructure({ blocks: null, tabs: null })).toEqual({ blocks: [] })
  })
})

describe('links', () => {
  const cases: [string, string][] = [
    ['https://e.x/a', 'https://e.x/a'],
    ['  HTTP://e.x ', 'HTTP://e.x'],
    ['mailto:ada@example.org', 'mailto:ada@example.org'],
    ['javascript:alert(1)', ''],
    [' JavaScript:alert(1)', ''],
    ['data:text/html,x', ''],
    ['file:///etc/passwd', ''],
    ['/relative', ''],
  ]
  it.each(cases)('%s is clickable as %j', (url, href) => expect(clickableHref(url)).toBe(href))

  it('a link of another scheme is no live link but keeps its address through the editor', () => {
    const blocks: Block[] = [p('', { runs: [{ text: 'run me', link: 'javascript:alert(1)' }, { text: ' and ' }, { text: 'mail', link: 'mailto:a@b.c' }] })]
    const html = blocksToHtml(blocks)
    expect(html).toBe('<p><a data-href="javascript:alert(1)">run me</a> and <a href="mailto:a@b.c">mail</a></p>')
    expect(htmlToBlocks(html)).toEqual(blocks)
  })
})
