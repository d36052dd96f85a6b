// A Word file's editable blocks shown in the rich-text editor, and the
// edited editor HTML turned back into the block edits a save sends.
// Paragraphs the user did not change are sent as "keep" entries, so the
// file keeps them byte for byte; tables, pictures and locked content are
// shown as locked blocks and kept the same way.
import { blocksToHtml, htmlToBlocks } from '../googleDocs/html'
import { isTable, type Block, type Paragraph, type Run } from '../googleDocs/model'
import { splitPieces } from '../googleDocs/segments'

export interface WordRun {
  text: string
  bold?: boolean
  italic?: boolean
  underline?: boolean
  strike?: boolean
  fontFamily?: string
  fontSize?: number
  color?: string
  highlight?: string
  vertAlign?: string
  link?: string
}

export interface WordParagraph {
  styleId?: string
  align?: string
  spaceBeforePt?: number
  spaceAfterPt?: number
  lineSpacing?: number
  listKind?: 'bullet' | 'ordered' | ''
  listLevel?: number
  runs: WordRun[]
}

export interface WordTable {
  rows: { cells: { paragraphs: WordParagraph[] }[] }[]
}

export interface EditBlock {
  id: string
  paragraph?: WordParagraph
  table?: WordTable
  image?: { partName: string; contentType: string; alt?: string }
  locked?: string
  text?: string
}

export interface BlockEdit {
  keepId?: string
  block?: { kind: 'paragraph'; paragraph: WordParagraph }
}

export const docxMime = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'

export const wordMessages = {
  tableAdded: "Tables can't be added to a Word file here yet, so nothing was saved. Undo that change, or do it in Word.",
}

const headingStyle = /^heading\s*([1-6])$/i
const alignIn: Record<string, Paragraph['alignment']> = { center: 'CENTER', right: 'END', justify: 'JUSTIFIED' }
const alignOut: Record<string, string> = { CENTER: 'center', END: 'right', JUSTIFIED: 'justify' }

function runToEditor(r: WordRun): Run {
  const out: Run = { text: r.text }
  if (r.bold) out.bold = true
  if (r.italic) out.italic = true
  if (r.underline) out.underline = true
  if (r.strike) out.strikethrough = true
  if (r.vertAlign === 'superscript') out.baselineOffset = 'SUPERSCRIPT'
  if (r.vertAlign === 'subscript') out.baselineOffset = 'SUBSCRIPT'
  if (r.color && /^[0-9a-f]{6}$/i.test(r.color)) out.foregroundColor = `#${r.color.toLowerCase()}`
  if (r.fontFamily) out.fontFamily = r.fontFamily
  if (r.fontSize) out.fontSizePt = r.fontSize
  if (r.link) out.link = r.link
  return out
}

function paragraphToEditor(p: WordParagraph): Paragraph {
  const style = p.styleId ?? ''
  const h = headingStyle.exec(style)
  const out: Paragraph = { runs: (p.runs ?? []).map(runToEditor) }
  if (h) out.style = `HEADING_${h[1]}`
  else if (/^title$/i.test(style)) out.style = 'TITLE'
  else if (/^subtitle$/i.test(style)) out.style = 'SUBTITLE'
  if (p.listKind) {
    out.listType = p.listKind === 'ordered' ? 'number' : 'bullet'
    out.listLevel = p.listLevel ?? 0
  }
  const align = alignIn[p.align ?? '']
  if (align) out.alignment = align
  if (p.lineSpacing && p.lineSpacing !== 1) out.lineSpacing = Math.round(p.lineSpacing * 100)
  return out
}

function tableText(t: WordTable): string {
  return t.rows.map((r) => r.cells.map((c) => c.paragraphs.map((p) => p.runs.map((x) => x.text).join('')).join(' ')).join(' | ')).join(' / ')
}

// The kind shown for a block the editor keeps as it is, and its text.
function lockedOf(b: EditBlock): { kind: string; text: string } | null {
  if (b.table) return { kind: 'table', text: tableText(b.table) }
  if (b.image) return { kind: 'image', text: b.image.alt ?? '' }
  if (b.locked) return { kind: b.locked, text: b.text ?? '' }
  return null
}

/**
 * The blocks as the editor's block model: editable paragraphs, and locked
 * blocks for the rest; a picture block shows its picture when `images`
 * (data URLs by part name) has it.
 */
export function wordToEditorBlocks(blocks: EditBlock[], images: Record<string, string> = {}): Paragraph[] {
  return blocks.map((b) => {
    const locked = lockedOf(b)
    if (!locked) return paragraphToEditor(b.paragraph ?? { runs: [] })
    const runs: Run[] = [{ text: locked.text }]
    const picture = b.image ? images[b.image.partName] : undefined
    if (picture) runs.push({ image: { contentUri: picture } })
    return { locked: locked.kind, runs }
  })
}

export function wordToHtml(blocks: EditBlock[], images: Record<string, string> = {}): string {
  return blocksToHtml(wordToEditorBlocks(blocks, images))
}

function runFromEditor(r: Run): WordRun {
  const out: WordRun = { text: r.text ?? '' }
  if (r.bold) out.bold = true
  if (r.italic) out.italic = true
  if (r.underline) out.underline = true
  if (r.strikethrough) out.strike = true
  if (r.baselineOffset === 'SUPERSCRIPT') out.vertAlign = 'superscript'
  if (r.baselineOffset === 'SUBSCRIPT') out.vertAlign = 'subscript'
  if (r.foregroundColor) out.color = r.foregroundColor.slice(1).toUpperCase()
  if (r.fontFamily) out.fontFamily = r.fontFamily
  if (r.fontSizePt) out.fontSize = r.fontSizePt
  if (r.link) out.link = r.link
  return out
}

export function paragraphFromEditor(p: Paragraph): WordParagraph {
  const out: WordParagraph = { runs: p.runs.filter((r) => !r.image).map(runFromEditor) }
  const style = p.style ?? ''
  if (style.startsWith('HEADING_')) out.styleId = `Heading${style.slice(8)}`
  else if (style === 'TITLE') out.styleId = 'Title'
  else if (style === 'SUBTITLE') out.styleId = 'Subtitle'
  if (p.listType) {
    out.listKind = p.listType === 'number' ? 'ordered' : 'bullet'
    out.listLevel = p.listLevel ?? 0
  }
  if (p.alignment && alignOut[p.alignment]) out.align = alignOut[p.alignment]
  if (p.lineSpacing && p.lineSpacing !== 100) out.lineSpacing = p.lineSpacing / 100
  return out
}

const key = (b: Block) => JSON.stringify(b)

/**
 * A Word file as the editor holds it: its blocks, and the id of the block
 * behind each locked block the editor shows, by the block's ordinal (none
 * once a save removed it).
 */
export interface WordState {
  blocks: EditBlock[]
  lockedIds: (string | undefined)[]
}

export function wordState(blocks: EditBlock[]): WordState {
  return { blocks, lockedIds: blocks.filter((b) => lockedOf(b)).map((b) => b.id) }
}

/**
 * The edit list for the editor HTML: each locked block the editor still
 * shows keeps its block, each paragraph equal to the next unused original
 * paragraph keeps that one, every other paragraph is written new. A table
 * typed into the editor is refused.
 */
export function editsFromHtml(html: string, state: WordState): BlockEdit[] {
  // Originals as the editor reads them back, so that an untouched paragraph compares equal.
  const originals = state.blocks
    .filter((b) => !lockedOf(b))
    .map((b) => ({ id: b.id, key: key(htmlToBlocks(blocksToHtml([paragraphToEditor(b.paragraph ?? { runs: [] })]))[0]!) }))
  let next = 0
  const edits: BlockEdit[] = []
  for (const piece of splitPieces(html)) {
    if (piece.kind === 'table') throw new Error(wordMessages.tableAdded)
    if (piece.kind === 'locked') {
      const id = state.lockedIds[piece.ordinal ?? -1]
      if (id) edits.push({ keepId: id })
      continue
    }
    if (!piece.html.trim()) continue
    for (const b of htmlToBlocks(piece.html)) {
      if (isTable(b)) throw new Error(wordMessages.tableAdded)
      const k = key(b)
      const found = originals.findIndex((o, i) => i >= next && o.key === k)
      if (found >= 0) {
        edits.push({ keepId: originals[found]!.id })
        next = found + 1
      } else {
        edits.push({ block: { kind: 'paragraph', paragraph: paragraphFromEditor(b) } })
      }
    }
  }
  return edits
}

/**
 * The file after a save of `edits`: its body is the edit list in order, so
 * the block at position i has the id "b" and i.
 */
export function afterSave(state: WordState, edits: BlockEdit[]): WordState {
  const byId = new Map(state.blocks.map((b) => [b.id, b]))
  const renamed = new Map<string, string>()
  const blocks = edits.map((e, i): EditBlock => {
    const id = `b${i}`
    if (e.keepId) {
      renamed.set(e.keepId, id)
      return { ...byId.get(e.keepId)!, id }
    }
    return { id, paragraph: e.block!.paragraph }
  })
  return { blocks, lockedIds: state.lockedIds.map((id) => (id === undefined ? undefined : renamed.get(id))) }
}
