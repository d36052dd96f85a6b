// Builds the Google Docs update requests that rewrite a tab from blocks.
import { cleanText, isTable, type Block, type Paragraph, type Run } from './model'

export type Request = Record<string, unknown>

export interface TableFill {
  tableIndex: number
  rows: { paragraphs: Paragraph[] }[][]
}

export interface RequestPlan {
  requests: Request[]
  tableFills: TableFill[]
}

const textFields = 'bold,italic,underline,strikethrough,baselineOffset,foregroundColor,backgroundColor,weightedFontFamily,fontSize,link'
const paragraphFields = 'namedStyleType,alignment,lineSpacing,indentStart,indentFirstLine,borderLeft,borderBottom,shading'
const codeLanguagePattern = /^[a-z0-9+#-]{1,32}$/

// "#rrggbb" (or "#rgb") as red, green and blue fractions rounded to thousandths.
export function colorFractions(hex: string): { red: number; green: number; blue: number } | undefined {
  let h = hex.trim().toLowerCase()
  if (/^#[0-9a-f]{3}$/.test(h)) h = '#' + [...h.slice(1)].map((d) => d + d).join('')
  if (!/^#[0-9a-f]{6}$/.test(h)) return undefined
  const f = (i: number) => Math.round((parseInt(h.slice(i, i + 2), 16) / 255) * 1000) / 1000
  return { red: f(1), green: f(3), blue: f(5) }
}

function optColor(hex: string | undefined) {
  const c = hex ? colorFractions(hex) : undefined
  return c ? { color: { rgbColor: c } } : undefined
}

function range(start: number, end: number) {
  return { startIndex: start, endIndex: end }
}

function textStyle(r: Run): Record<string, unknown> {
  const s: Record<string, unknown> = {}
  if (r.bold) s.bold = true
  if (r.italic) s.italic = true
  if (r.underline) s.underline = true
  if (r.strikethrough) s.strikethrough = true
  if (r.baselineOffset) s.baselineOffset = r.baselineOffset
  const fg = optColor(r.foregroundColor)
  if (fg) s.foregroundColor = fg
  const bg = optColor(r.backgroundColor)
  if (bg) s.backgroundColor = bg
  if (r.code) s.weightedFontFamily = { fontFamily: 'Courier New' }
  else if (r.fontFamily) s.weightedFontFamily = { fontFamily: r.fontFamily }
  if (r.fontSizePt) s.fontSize = { magnitude: r.fontSizePt, unit: 'PT' }
  if (r.link) s.link = { url: r.link }
  return s
}

function isCode(p: Paragraph): boolean {
  const runs = p.runs.filter((r) => (r.text ?? '') !== '')
  return !p.listType && !p.blockquote && runs.length > 0 && runs.every((r) => r.code)
}

function insertPlain(requests: Request[], index: number, text: string): number {
  requests.push({ insertText: { location: { index }, text } })
  requests.push({ updateTextStyle: { range: range(index, index + text.length), textStyle: {}, fields: textFields } })
  return index + text.length
}

function utf16Length(s: string): number {
  return s.length
}

export function blocksToRequests(blocks: Block[], startIndex = 1): RequestPlan {
  const requests: Request[] = []
  const tableFills: TableFill[] = []
  const trailing: Request[] = []
  let index = startIndex
  let nestingInserted = false
  // Stretches of paragraphs for bullets: [start, end, listType or '']
  const stretches: { start: number; end: number; type: string }[] = []
  const codeRanges: { start: number; end: number; lang: string }[] = []

  for (const b of blocks) {
    if (isTable(b)) {
      const rows = b.rows.length
      const columns = Math.max(0, ...b.rows.map((r) => r.length))
      requests.push({ insertTable: { rows, columns, location: { index } } })
      // A fill names its table by order among the inserted tables, not by document index.
      tableFills.push({ tableIndex: tableFills.length, rows: b.rows.map((r) => r.map((c) => ({ paragraphs: c.paragraphs }))) })
      index += 3 + rows * (1 + 2 * columns)
      continue
    }
    const p = b
    const start = index
    const level = p.listType ? Math.min(8, Math.max(0, p.listLevel ?? 0)) : 0
    if (level > 0) {
      index = insertPlain(requests, index, '\t'.repeat(level))
      nestingInserted = true
    }
    for (const r of p.runs) {
      if (r.image) {
        const uri = r.image.objectId ? 'zariva-object:' + r.image.objectId : r.image.sourceUri ?? ''
        if (!uri || uri.startsWith('data:')) continue
        const req: Record<string, unknown> = { uri, location: { index } }
        if (r.image.widthPt && r.image.heightPt)
          req.objectSize = { width: { magnitude: r.image.widthPt, unit: 'PT' }, height: { magnitude: r.image.heightPt, unit: 'PT' } }
        requests.push({ insertInlineImage: req })
        index += 1
        continue
      }
      const text = cleanText(r.text ?? '')
      if (!text) continue
      requests.push({ insertText: { location: { index }, text } })
      requests.push({ updateTextStyle: { range: range(index, index + utf16Length(text)), textStyle: textStyle(r), fields: textFields } })
      index += utf16Length(text)
    }
    index = insertPlain(requests, index, '\n')
    const end = index
    const code = isCode(p)
    const named: Record<string, unknown> = { namedStyleType: p.style || 'NORMAL_TEXT' }
    if (code) named.shading = { backgroundColor: { color: { rgbColor: { red: 0.945, green: 0.953, blue: 0.957 } } } }
    trailing.push({ updateParagraphStyle: { range: range(start, end), paragraphStyle: named, fields: paragraphFields } })
    const ps: Record<string, unknown> = {}
    const fields: string[] = []
    const align = { CENTER: 'CENTER', END: 'END', JUSTIFIED: 'JUSTIFIED' }[p.alignment as string]
    if (align) { ps.alignment = align; fields.push('alignment') }
    if (p.lineSpacing && p.lineSpacing !== 100) { ps.lineSpacing = p.lineSpacing; fields.push('lineSpacing') }
    const indent = (p.indentStartPt ?? 0) + (p.blockquote && !p.listType ? 18 : 0)
    if (indent > 0) { ps.indentStart = { magnitude: indent, unit: 'PT' }; fields.push('indentStart') }
    if (p.blockquote && !p.listType) {
      ps.borderLeft = { color: { color: { rgbColor: { red: 0.8, green: 0.824, blue: 0.855 } } }, width: { magnitude: 3, unit: 'PT' }, padding: { magnitude: 10, unit: 'PT' }, dashStyle: 'SOLID' }
      fields.push('borderLeft')
    }
    if (p.horizontalRule) {
      ps.borderBottom = { color: { color: { rgbColor: { red: 0.855, green: 0.863, blue: 0.878 } } }, width: { magnitude: 1, unit: 'PT' }, padding: { magnitude: 6, unit: 'PT' }, dashStyle: 'SOLID' }
      fields.push('borderBottom')
    }
    if (fields.length) trailing.push({ updateParagraphStyle: { range: range(start, end), paragraphStyle: ps, fields: fields.join(',') } })
    if (code && p.codeLanguage && codeLanguagePattern.test(p.codeLanguage)) {
      const last = codeRanges[codeRanges.length - 1]
      if (last && last.end === start && last.lang === p.codeLanguage) last.end = end
      else codeRanges.push({ start, end, lang: p.codeLanguage })
    }
    const type = p.listType || ''
    const lastS = stretches[stretches.length - 1]
    if (lastS && lastS.end === start && lastS.type === type) lastS.end = end
    else stretches.push({ start, end, type })
  }
  requests.push(...trailing)
  for (const c of codeRanges) requests.push({ createNamedRange: { name: 'zariva-code:' + c.lang, range: range(c.start, c.end) } })
  const bullets: Request[] = []
  for (const s of stretches) {
    if (!s.type) requests.push({ deleteParagraphBullets: { range: range(s.start, s.end) } })
    else
      bullets.push({
        createParagraphBullets: {
          range: range(s.start, s.end),
          bulletPreset: s.type === 'number' ? 'NUMBERED_DECIMAL_ALPHA_ROMAN' : 'BULLET_DISC_CIRCLE_SQUARE',
        },
      })
  }
  // Creating bullets consumes the nesting tabs, shifting later indexes, so
  // with tabs present the later stretches go first.
  if (nestingInserted) bullets.reverse()
  requests.push(...bullets)
  return { requests, tableFills }
}
