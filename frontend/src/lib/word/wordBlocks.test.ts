import { describe, expect, test } from 'vitest'
import { afterSave, editsFromHtml, wordMessages, wordState, wordToHtml, type EditBlock } from './wordBlocks'

const file: EditBlock[] = [
  { id: 'b0', paragraph: { styleId: 'Heading1', runs: [{ text: 'Report' }] } },
  { id: 'b1', paragraph: { align: 'center', runs: [{ text: 'Sales grew ' }, { text: 'a lot', bold: true, color: 'C5221F' }] } },
  { id: 'b2', locked: 'trackedChange', text: 'changed text' },
  { id: 'b3', paragraph: { listKind: 'ordered', listLevel: 1, runs: [{ text: 'Hire' }] } },
  { id: 'b4', table: { rows: [{ cells: [{ paragraphs: [{ runs: [{ text: 'Q1' }] }] }] }] } },
  { id: 'b5', image: { partName: 'word/media/image1.png', contentType: 'image/png', alt: 'Chart' } },
]

describe('Word file in the editor', () => {
  test('shows paragraphs with their formatting and keeps the rest as locked blocks', () => {
    const html = wordToHtml(file)
    expect(html).toContain('<h1>Report</h1>')
    expect(html).toMatch(/data-align="center"/)
    expect(html).toContain('<strong>')
    expect(html).toMatch(/data-text-color="#c5221f"/)
    expect(html).toMatch(/<ol>.*<ol>.*Hire/)
    expect(html.match(/data-locked-block/g)).toHaveLength(3)
    expect(html).toContain('changed text [tracked change]')
    expect(html).toContain('Q1 [table]')
    expect(html).toContain('Chart [image]')
  })

  test('a picture the file gave shows in its locked block, and the block is still kept', () => {
    const png = 'data:image/png;base64,iVBORw0KGgo='
    const html = wordToHtml(file, { 'word/media/image1.png': png, 'word/media/other.png': 'data:image/png;base64,AA==' })
    expect(html).toContain(`<div data-locked-block="" data-kind="image" data-ordinal="2"><img src="${png}" alt="">Chart [image]</div>`)
    expect(html.match(/<img/g)).toHaveLength(1)
    expect(editsFromHtml(html, wordState(file)).map((e) => e.keepId)).toEqual(['b0', 'b1', 'b2', 'b3', 'b4', 'b5'])
  })

  const edited = (change: (html: string) => string) => editsFromHtml(change(wordToHtml(file)), wordState(file))
  test.each([
    ['untouched', (h: string) => h, ['b0', 'b1', 'b2', 'b3', 'b4', 'b5']],
    ['one paragraph typed into', (h: string) => h.replace('Report', 'Annual report'), ['new', 'b1', 'b2', 'b3', 'b4', 'b5']],
    ['a paragraph added', (h: string) => h.replace('<h1>', '<p>Draft</p><h1>'), ['new', 'b0', 'b1', 'b2', 'b3', 'b4', 'b5']],
    ['a locked block deleted', (h: string) => h.replace(/<div data-locked-block[^>]*data-kind="table"[^>]*>.*?<\/div>/, ''), ['b0', 'b1', 'b2', 'b3', 'b5']],
    ['a paragraph deleted', (h: string) => h.replace(/<p data-align[^]*?<\/p>/, ''), ['b0', 'b2', 'b3', 'b4', 'b5']],
  ])('%s: unchanged blocks are kept, changed ones written new', (_name, change, expected) => {
    expect(edited(change).map((e) => e.keepId ?? 'new')).toEqual(expected)
  })

  test('a new paragraph carries its style, list and runs in the file model', () => {
    const [first] = edited((h) => h.replace('<h1>', '<ul><li><p>Ask <em>Ada</em></p></li></ul><h1>'))
    expect(first!.block).toEqual({ kind: 'paragraph', paragraph: { listKind: 'bullet', listLevel: 0, runs: [{ text: 'Ask ' }, { text: 'Ada', italic: true }] } })
    const [heading] = edited((h) => h.replace('Report', 'Annual'))
    expect(heading!.block!.paragraph).toEqual({ styleId: 'Heading1', runs: [{ text: 'Annual' }] })
  })

  test('a table typed into the editor is refused', () => {
    expect(() => edited((h) => `${h}<table><tbody><tr><td><p>x</p></td></tr></tbody></table>`)).toThrow(wordMessages.tableAdded)
  })

  test('after a save the ids follow the new body, so a second save keeps the right blocks', () => {
    const first = editsFromHtml(wordToHtml(file).replace(/<div data-locked-block[^>]*data-kind="trackedChange"[^>]*>.*?<\/div>/, ''), wordState(file))
    const state = afterSave(wordState(file), first)
    expect(state.blocks.map((b) => b.id)).toEqual(['b0', 'b1', 'b2', 'b3', 'b4'])
    // The editor still shows the table and the picture with their old ordinals 1 and 2.
    expect(state.lockedIds).toEqual([undefined, 'b3', 'b4'])
    const html = wordToHtml(file).replace(/<div data-locked-block[^>]*data-kind="trackedChange"[^>]*>.*?<\/div>/, '').replace('Hire', 'Hire three')
    expect(editsFromHtml(html, state).map((e) => e.keepId ?? 'new')).toEqual(['b0', 'b1', 'new', 'b3', 'b4'])
  })
})
