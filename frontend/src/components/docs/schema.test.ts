import { afterEach, describe, expect, it } from 'vitest'
import { Editor } from '@tiptap/core'
import { docExtensions } from './schema'
import { withoutInlineStyles } from './docStyles'
import { blocksToHtml, htmlToBlocks } from '../../lib/googleDocs/html'
import type { Block, Paragraph } from '../../lib/googleDocs/model'
import { computeSegments, buildTargetedModel } from '../../lib/googleDocs/segments'

let editor: Editor | null = null
afterEach(() => editor?.destroy())

function throughEditor(html: string): string {
  editor = new Editor({ extensions: docExtensions(), injectCSS: false, content: withoutInlineStyles(html) })
  return editor.getHTML()
}

const para = (runs: Record<string, unknown>[], extra: Record<string, unknown> = {}): Paragraph => ({ style: 'NORMAL_TEXT', runs, ...extra }) as Paragraph

// Every element and attribute the document HTML uses, once.
const everything: Block[] = [
  para([{ text: 'Title' }], { style: 'TITLE', alignment: 'CENTER' }),
  para([{ text: 'Sub' }], { style: 'SUBTITLE' }),
  para([{ text: 'Heading' }], { style: 'HEADING_3', lineSpacing: 115 }),
  para([
    { text: 'plain ' },
    { text: 'all', bold: true, italic: true, underline: true, strikethrough: true, foregroundColor: '#c5221f', backgroundColor: '#fff2cc', fontSizePt: 13, fontFamily: 'Georgia' },
    { text: ' sup', baselineOffset: 'SUPERSCRIPT' },
    { text: ' sub', baselineOffset: 'SUBSCRIPT' },
    { text: ' link', link: 'https://example.org/a?b=1&c=2' },
    { text: ' script', link: 'javascript:alert(1)' },
    { text: ' code', code: true },
  ], { alignment: 'JUSTIFIED', indentStartPt: 72 }),
  para([{ text: 'one' }], { listType: 'bullet', listLevel: 0 }),
  para([{ text: 'two' }], { listType: 'bullet', listLevel: 1 }),
  para([{ text: 'three' }], { listType: 'number', listLevel: 0 }),
  para([{ text: 'quoted' }], { blockquote: true }),
  para([], { horizontalRule: true }),
  para([{ text: 'let x = 1', code: true }], { codeLanguage: 'typescript' }),
  para([{ text: 'x = 2', code: true }], { codeLanguage: 'typescript' }),
  para([{ text: 'E = mc2' }], { locked: 'equation' }),
  para([{ image: { objectId: 'kix.1', contentUri: 'https://lh3.example/img', sourceUri: 'https://src.example/img.png', widthPt: 120, heightPt: 80 } }]),
  { kind: 'table', rows: [[{ paragraphs: [para([{ text: 'a', bold: true }])] }, { paragraphs: [para([])] }], [{ paragraphs: [para([{ text: 'c' }])] }, { paragraphs: [para([{ text: 'd' }], { alignment: 'END' })] }]] },
  para([{ text: 'after' }]),
]

describe('the editor keeps the document HTML', () => {
  it('reads and writes back every element and attribute with the same blocks', () => {
    const html = blocksToHtml(everything)
    const out = throughEditor(html)
    expect(htmlToBlocks(out)).toEqual(htmlToBlocks(html))
    expect(out).not.toMatch(/\sstyle=/)
    // Only the https link is live; the other keeps its address unclickable.
    expect(out.match(/<a [^>]*>/g)).toEqual(['<a rel="noopener noreferrer" href="https://example.org/a?b=1&amp;c=2">', '<a rel="noopener noreferrer" data-href="javascript:alert(1)">'])
  })

  it('an untouched document with a locked block gives no segments', () => {
    const blocks: Block[] = [
      para([{ text: 'Before' }], { startIndex: 1, endIndex: 8 }),
      para([{ text: 'E' }], { locked: 'equation', startIndex: 8, endIndex: 10 }),
      para([{ text: 'After' }], { startIndex: 10, endIndex: 16 }),
    ]
    const model = buildTargetedModel(blocks, 'rev')
    expect(computeSegments(throughEditor(blocksToHtml(blocks)), model)).toEqual([])
  })

  it('drops values that would reach a style rule unchecked', () => {
    const out = throughEditor('<p data-align="left;x" data-line-spacing="9;}"><span data-text-color="red">a</span><span data-font-family="a{b}">b</span></p>')
    expect(out).toBe('<p>ab</p>')
  })
})
