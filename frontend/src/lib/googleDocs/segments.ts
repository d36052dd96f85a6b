// Targeted saves: a tab with content the editor cannot represent is saved
// by rewriting only the editable stretches ("gaps") that changed and the
// table cells that changed, leaving tables and locked blocks in place.
import { blocksToHtml, htmlToBlocks } from './html'
import { isTable, lockedLabel, type Block, type Paragraph } from './model'
import { blocksToRequests, type Request } from './requests'

export interface Gap {
  start: number
  end: number
  html: string
  beforeTable: boolean
}

export interface TargetedTable {
  start: number
  shape: number[]
  cells: string[][]
  locked: string[][]
}

export interface TargetedModel {
  revisionId: string
  gaps: Gap[]
  boundaries: ('table' | 'locked')[]
  tables: TargetedTable[]
}

export interface Segment {
  start: number
  end: number
  requests: Request[]
  cell?: { tableStart: number; row: number; column: number; content: Paragraph[] }
}

export const messages = {
  tables: "Tables can't be added or removed in this doc yet, so nothing was saved. Undo that change, or do it in Google Docs.",
  locked: 'A locked block was moved, removed or duplicated, so nothing was saved. Undo that change, or reopen the doc.',
  beforeTable: "Text can't be added directly in front of a table in this doc yet, so nothing was saved. Type it in the paragraph above instead.",
  shape: "Rows or columns can't be added, removed or merged in this doc yet, so nothing was saved. Undo that change, or do it in Google Docs.",
}

export function lockedCellMessage(kind: string): string {
  const label = lockedLabel(kind)
  const article = /^[aeiou]/i.test(label) ? 'an' : 'a'
  return `A table cell with ${article} ${label} in it was changed, so nothing was saved. Undo that change, or edit that cell in Google Docs.`
}

export class SaveRefused extends Error {}

// A cell's paragraphs with empty runs dropped and neighbouring runs of the
// same style merged, so editor round trips compare equal.
export function canonicalCell(ps: Paragraph[]): string {
  return JSON.stringify(
    ps.map((p) => {
      const runs: Record<string, unknown>[] = []
      for (const r of p.runs) {
        if ((r.text ?? '') === '' && !r.image) continue
        const { text, ...style } = r
        const last = runs[runs.length - 1]
        if (last && !r.image && !last.image && JSON.stringify(last.style) === JSON.stringify(style)) last.text += text ?? ''
        else runs.push(r.image ? { image: r.image } : { text: text ?? '', style })
      }
      return { style: p.style || 'NORMAL_TEXT', listType: p.listType || '', alignment: p.alignment || '', runs }
    }),
  )
}

function cellText(ps: Paragraph[]): string {
  return ps.map((p) => p.runs.map((r) => r.text ?? '').join('')).join('\n')
}

export function needsTargetedModel(blocks: Block[]): boolean {
  const hasLocked = blocks.some((b) =>
    isTable(b) ? b.rows.some((r) => r.some((c) => c.locked || c.paragraphs.some((p) => p.locked))) : !!b.locked,
  )
  return hasLocked && blocks.every((b) => b.endIndex !== undefined)
}

export function buildTargetedModel(blocks: Block[], revisionId: string): TargetedModel {
  const model: TargetedModel = { revisionId, gaps: [], boundaries: [], tables: [] }
  let run: Paragraph[] = []
  let cursor = 1
  const closeGap = (beforeTable: boolean, boundaryStart: number) => {
    model.gaps.push({
      start: run.length ? run[0]!.startIndex! : cursor,
      end: run.length ? run[run.length - 1]!.endIndex! : cursor,
      html: run.length ? blocksToHtml(run) : '',
      beforeTable,
    })
    run = []
    cursor = boundaryStart
  }
  for (const b of blocks) {
    if (isTable(b)) {
      closeGap(true, b.startIndex!)
      model.boundaries.push('table')
      model.tables.push({
        start: b.startIndex!,
        shape: b.rows.map((r) => r.length),
        cells: b.rows.map((r) => r.map((c) => canonicalCell(c.paragraphs))),
        locked: b.rows.map((r) => r.map((c) => c.locked ?? c.paragraphs.find((p) => p.locked)?.locked ?? '')),
      })
      cursor = b.endIndex!
    } else if (b.locked) {
      closeGap(false, b.startIndex!)
      model.boundaries.push('locked')
      cursor = b.endIndex!
    } else {
      run.push(b)
    }
  }
  closeGap(false, cursor)
  return model
}

interface Piece {
  kind: 'gap' | 'table' | 'locked'
  html: string
  ordinal?: number
}

// Splits editor HTML at top-level tables and locked blocks.
export function splitPieces(html: string): Piece[] {
  const pieces: Piece[] = []
  const re = /<table\b[\s\S]*?<\/table>|<div\b[^>]*data-locked-block[^>]*>[\s\S]*?<\/div>/g
  let last = 0
  let m: RegExpExecArray | null
  while ((m = re.exec(html))) {
    pieces.push({ kind: 'gap', html: html.slice(last, m.index) })
    if (m[0].startsWith('<table')) pieces.push({ kind: 'table', html: m[0] })
    else {
      const om = /data-ordinal="(-?\d+)"/.exec(m[0])
      pieces.push({ kind: 'locked', html: m[0], ordinal: om ? parseInt(om[1]!, 10) : -1 })
    }
    last = m.index + m[0].length
  }
  pieces.push({ kind: 'gap', html: html.slice(last) })
  return pieces
}

function isBlank(blocks: Block[]): boolean {
  return blocks.every((b) => !isTable(b) && !b.horizontalRule && b.runs.every((r) => !r.image && (r.text ?? '').trim() === ''))
}

function sameBlocks(a: string, b: string): boolean {
  const ba = htmlToBlocks(a)
  const bb = htmlToBlocks(b)
  if (isBlank(ba) && isBlank(bb)) return true
  return JSON.stringify(ba) === JSON.stringify(bb)
}

export function computeSegments(html: string, model: TargetedModel): Segment[] {
  const pieces = splitPieces(html)
  const tables = pieces.filter((p) => p.kind === 'table')
  if (tables.length !== model.tables.length) throw new SaveRefused(messages.tables)
  const kinds = pieces.filter((p) => p.kind !== 'gap').map((p) => p.kind)
  if (kinds.join() !== model.boundaries.join()) throw new SaveRefused(messages.locked)
  const ordinals = pieces.filter((p) => p.kind === 'locked').map((p) => p.ordinal)
  if (ordinals.some((o, i) => o !== i)) throw new SaveRefused(messages.locked)

  const segments: Segment[] = []
  const gaps = pieces.filter((p) => p.kind === 'gap')
  gaps.forEach((piece, i) => {
    const gap = model.gaps[i]!
    if (sameBlocks(piece.html, gap.html)) return
    if (gap.html === '' && gap.beforeTable) throw new SaveRefused(messages.beforeTable)
    const blocks = htmlToBlocks(piece.html)
    if (blocks.some(isTable)) throw new SaveRefused(messages.tables)
    // Requests of a segment count from index 1, its start; the back end
    // moves them to the segment's place in the document. They hold no
    // deletions: the back end empties the segment itself and takes the
    // bullets off the paragraph the new text goes into.
    const requests = blocksToRequests(blocks).requests.filter((r) => !('deleteParagraphBullets' in r))
    segments.push({ start: gap.start, end: gap.end, requests })
  })
  tables.forEach((piece, t) => {
    const want = model.tables[t]!
    if (/\b(colspan|rowspan)\s*=\s*["']?([2-9]|\d{2,})/i.test(piece.html)) throw new SaveRefused(messages.shape)
    const parsed = htmlToBlocks(piece.html).find(isTable)
    const shape = parsed ? parsed.rows.map((r) => r.length) : []
    if (shape.join() !== want.shape.join()) throw new SaveRefused(messages.shape)
    parsed!.rows.forEach((row, r) =>
      row.forEach((cell, c) => {
        if (canonicalCell(cell.paragraphs) === want.cells[r]![c]!) return
        const locked = want.locked[r]![c]!
        if (locked) {
          const before = (JSON.parse(want.cells[r]![c]!) as { runs: { text?: string }[] }[]).map((p) => p.runs.map((x) => x.text ?? '').join('')).join('\n')
          const withoutLabel = cellText(cell.paragraphs).replace(/\s*\[[^\]]*\]/g, '')
          if (withoutLabel.replace(/\s+/g, ' ').trim() !== before.replace(/\s+/g, ' ').trim()) throw new SaveRefused(lockedCellMessage(locked))
          return
        }
        segments.push({ start: 0, end: 0, requests: [], cell: { tableStart: want.start, row: r, column: c, content: cell.paragraphs } })
      }),
    )
  })
  return segments
}
