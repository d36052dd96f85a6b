// The block model of a Google Doc as the back end delivers it, and the
// labels shown for content the in-app editor cannot edit.

export interface ImageRun {
  objectId?: string
  contentUri?: string
  sourceUri?: string
  widthPt?: number
  heightPt?: number
}

export interface Run {
  text?: string
  bold?: boolean
  italic?: boolean
  underline?: boolean
  strikethrough?: boolean
  baselineOffset?: 'SUPERSCRIPT' | 'SUBSCRIPT' | ''
  foregroundColor?: string
  backgroundColor?: string
  code?: boolean
  fontFamily?: string
  fontSizePt?: number
  link?: string
  image?: ImageRun
}

export interface Paragraph {
  kind?: 'paragraph'
  style?: string
  listType?: 'bullet' | 'number' | ''
  listLevel?: number
  blockquote?: boolean
  horizontalRule?: boolean
  alignment?: 'START' | 'CENTER' | 'END' | 'JUSTIFIED' | ''
  lineSpacing?: number
  indentStartPt?: number
  codeLanguage?: string
  locked?: string
  startIndex?: number
  endIndex?: number
  runs: Run[]
}

export interface TableCell {
  paragraphs: Paragraph[]
  locked?: string
}

export interface Table {
  kind: 'table'
  rows: TableCell[][]
  startIndex?: number
  endIndex?: number
}

export type Block = Paragraph | Table

export function isTable(b: Block): b is Table {
  return (b as Table).kind === 'table'
}

/** A block as the back end sends it: its paragraph or its table under its own key. */
export type WireBlock = { paragraph: Omit<Paragraph, 'kind'> } | { table: Omit<Table, 'kind'> }

// The back end's runs end with the paragraph's own line break, which the
// editor's paragraphs leave out.
function fromWireParagraph(p: Omit<Paragraph, 'kind'>): Paragraph {
  const runs = [...(p.runs ?? [])]
  const last = runs[runs.length - 1]
  if (last && !last.image && last.text?.endsWith('\n')) {
    const text = last.text.slice(0, -1)
    if (text) runs[runs.length - 1] = { ...last, text }
    else runs.pop()
  }
  return { ...p, runs }
}

/** The back end's blocks in the editor's form; anything that is neither a paragraph nor a table is left out. */
export function fromWireBlocks(blocks: readonly WireBlock[] | null | undefined): Block[] {
  const out: Block[] = []
  for (const b of blocks ?? []) {
    if ('paragraph' in b && b.paragraph) out.push(fromWireParagraph(b.paragraph))
    else if ('table' in b && b.table) {
      const rows = (b.table.rows ?? []).map((row) => row.map((cell) => ({ ...cell, paragraphs: (cell.paragraphs ?? []).map(fromWireParagraph) })))
      out.push({ ...b.table, kind: 'table', rows })
    }
  }
  return out
}

const clickableSchemes = /^(https?|mailto):/i

/** The address a link opens, or '' when its scheme is not http, https or mailto. */
export function clickableHref(url: string | null | undefined): string {
  const u = (url ?? '').trim()
  return clickableSchemes.test(u) ? u : ''
}

const lockedLabels: Record<string, string> = {
  equation: 'equation',
  footnote: 'footnote',
  horizontalRule: 'horizontal line',
  drawing: 'drawing',
  tableOfContents: 'table of contents',
  image: 'image',
  smartChip: 'smart chip',
  nestedTable: 'table inside a table',
  dateChip: 'date',
  pageBreak: 'page break',
  columnBreak: 'column break',
  autoText: 'page number or count',
  suggestion: 'suggested edit',
  positionedImage: 'wrapped image',
  // kinds of a Word file's blocks kept as they are
  table: 'table',
  complexTable: 'table',
  trackedChange: 'tracked change',
  field: 'field',
  contentControl: 'content control',
}

export function lockedLabel(kind: string): string {
  return lockedLabels[kind] ?? 'locked content'
}

// Cleans text for the editor and for the Docs API: carriage returns become
// line feeds, vertical tab and form feed blanks; other control characters,
// private-use characters and a few non-characters are dropped.
export function cleanText(s: string): string {
  let out = ''
  for (const ch of s) {
    const c = ch.codePointAt(0)!
    if (ch === '\r') out += '\n'
    else if (c === 0x0b || c === 0x0c) out += ' '
    else if (ch === '\t' || ch === '\n') out += ch
    else if (c < 0x20 || (c >= 0x7f && c < 0xa0)) continue
    else if ((c >= 0xe000 && c <= 0xf8ff) || c >= 0xf0000) continue
    else if (c === 0xfeff || c === 0xfffc || c === 0xfffe || c === 0xffff) continue
    else out += ch
  }
  return out
}
