// Conversion between the block model and the rich-text editor's HTML.
import { clickableHref, cleanText, isTable, lockedLabel, type Block, type Paragraph, type Run, type Table } from './model'

const languagePattern = /^[a-z0-9+#-]{1,32}$/
const fontPattern = /^[A-Za-z0-9 _.,'-]{1,64}$/

function esc(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')
}

function isCodeParagraph(p: Paragraph): boolean {
  if (p.listType || p.blockquote || p.horizontalRule || p.locked) return false
  if (p.style && p.style !== 'NORMAL_TEXT') return false
  const runs = p.runs.filter((r) => (r.text ?? '') !== '' || r.image)
  return runs.length > 0 && runs.every((r) => r.code && !r.backgroundColor && !r.image)
}

function paragraphAttrs(p: Paragraph): string {
  const attrs: string[] = []
  const styles: string[] = []
  const align = { CENTER: 'center', END: 'right', JUSTIFIED: 'justify' }[p.alignment as string]
  if (align) {
    attrs.push(`data-align="${align}"`)
    styles.push(`text-align: ${align}`)
  }
  if (p.lineSpacing && p.lineSpacing !== 100) {
    const v = (p.lineSpacing / 100).toFixed(2)
    attrs.push(`data-line-spacing="${v}"`)
    styles.push(`line-height: ${v}`)
  }
  if ((p.indentStartPt ?? 0) >= 18) {
    const n = Math.min(8, Math.max(1, Math.round(p.indentStartPt! / 36)))
    attrs.push(`data-indent="${n}"`)
    styles.push(`margin-left: ${n * 36}pt`)
  }
  if (styles.length) attrs.push(`style="${styles.join('; ')}"`)
  return attrs.length ? ' ' + attrs.join(' ') : ''
}

function runHtml(r: Run, inCode: boolean): string {
  if (r.image) {
    const im = r.image
    const a = [`src="${esc(im.contentUri || im.sourceUri || '')}"`]
    if (im.objectId) a.push(`data-object-id="${esc(im.objectId)}"`)
    if (im.sourceUri) a.push(`data-source-uri="${esc(im.sourceUri)}"`)
    if (im.widthPt) a.push(`data-width-pt="${im.widthPt}"`, `width="${Math.round(im.widthPt * 1.333)}"`)
    if (im.heightPt) a.push(`data-height-pt="${im.heightPt}"`)
    return `<img ${a.join(' ')}>`
  }
  let h = esc(cleanText(r.text ?? ''))
  if (h === '') return ''
  if (!inCode) {
    if (r.backgroundColor) h = `<span data-highlight-color="${r.backgroundColor}" style="background-color: ${r.backgroundColor}">${h}</span>`
    if (r.foregroundColor) h = `<span data-text-color="${r.foregroundColor}" style="color: ${r.foregroundColor}">${h}</span>`
    if (r.fontSizePt) h = `<span data-font-size="${r.fontSizePt}" style="font-size: ${r.fontSizePt}pt">${h}</span>`
    if (r.fontFamily && fontPattern.test(r.fontFamily))
      h = `<span data-font-family="${esc(r.fontFamily)}" style="font-family: ${esc(r.fontFamily)}">${h}</span>`
  }
  if (r.baselineOffset === 'SUPERSCRIPT') h = `<sup>${h}</sup>`
  else if (r.baselineOffset === 'SUBSCRIPT') h = `<sub>${h}</sub>`
  if (r.strikethrough) h = `<s>${h}</s>`
  if (r.underline) h = `<u>${h}</u>`
  if (r.italic) h = `<em>${h}</em>`
  if (r.bold) h = `<strong>${h}</strong>`
  if (r.link) h = clickableHref(r.link) ? `<a href="${esc(r.link)}">${h}</a>` : `<a data-href="${esc(r.link)}">${h}</a>`
  if (r.code && !inCode) h = `<code>${h}</code>`
  return h
}

function runsHtml(p: Paragraph): string {
  return p.runs.map((r) => runHtml(r, false)).join('')
}

function lockedHtml(p: Paragraph, ordinal: number): string {
  const text = p.runs.map((r) => r.text ?? '').join('').replace(/\s+/g, ' ').trim()
  const label = `[${lockedLabel(p.locked!)}]`
  // A locked picture is still shown, from the data its document gave.
  const src = p.runs.find((r) => r.image?.contentUri?.startsWith('data:image/'))?.image?.contentUri
  const picture = src ? `<img src="${esc(src)}" alt="">` : ''
  return `<div data-locked-block="" data-kind="${esc(p.locked!)}" data-ordinal="${ordinal}">${picture}${esc(text ? `${text} ${label}` : label)}</div>`
}

function plainParagraph(p: Paragraph): string {
  const attrs = paragraphAttrs(p)
  const m = /^HEADING_([1-6])$/.exec(p.style ?? '')
  if (m) return `<h${m[1]}${attrs}>${runsHtml(p)}</h${m[1]}>`
  if (p.style === 'TITLE') return `<p data-style="title"${attrs}>${runsHtml(p)}</p>`
  if (p.style === 'SUBTITLE') return `<p data-style="subtitle"${attrs}>${runsHtml(p)}</p>`
  return `<p${attrs}>${runsHtml(p)}</p>`
}

function paragraphsHtml(ps: Paragraph[], ordinal: { n: number } | null): string {
  let out = ''
  let i = 0
  while (i < ps.length) {
    const p = ps[i]!
    if (p.locked) {
      out += lockedHtml(p, ordinal ? ordinal.n++ : -1)
      i++
    } else if (p.horizontalRule) {
      out += '<hr>'
      i++
    } else if (isCodeParagraph(p)) {
      const lang = p.codeLanguage ?? ''
      const lines: string[] = []
      while (i < ps.length && isCodeParagraph(ps[i]!) && (ps[i]!.codeLanguage ?? '') === lang) {
        lines.push(ps[i]!.runs.map((r) => esc(cleanText(r.text ?? ''))).join(''))
        i++
      }
      const cls = languagePattern.test(lang) ? ` class="language-${lang}"` : ''
      out += `<pre><code${cls}>${lines.join('\n')}</code></pre>`
    } else if (p.blockquote && !p.listType) {
      let inner = ''
      while (i < ps.length && ps[i]!.blockquote && !ps[i]!.listType && !ps[i]!.locked && !ps[i]!.horizontalRule) {
        inner += plainParagraph(ps[i]!)
        i++
      }
      out += `<blockquote>${inner}</blockquote>`
    } else if (p.listType) {
      const start = i
      while (i < ps.length && ps[i]!.listType && !ps[i]!.locked) i++
      out += listHtml(ps.slice(start, i))
    } else {
      out += plainParagraph(p)
      i++
    }
  }
  return out
}

// Nested lists by level: an item deeper than the current list opens a new
// list inside the last item.
function listHtml(items: Paragraph[]): string {
  let out = ''
  const open: string[] = []
  for (const p of items) {
    const level = Math.min(8, Math.max(0, p.listLevel ?? 0))
    const tag = p.listType === 'number' ? 'ol' : 'ul'
    while (open.length > level + 1) out += `</li></${open.pop()}>`
    if (open.length === level + 1 && open[level] !== tag) {
      out += `</li></${open.pop()}>`
    }
    if (open.length === level + 1) out += '</li>'
    while (open.length < level + 1) {
      open.push(tag)
      out += `<${tag}>`
    }
    out += `<li>${plainParagraph({ ...p, style: 'NORMAL_TEXT' })}`
  }
  while (open.length) out += `</li></${open.pop()}>`
  return out
}

function tableHtml(t: Table): string {
  const rows = t.rows
    .map((row) => '<tr>' + row.map((c) => `<td>${c.paragraphs.length ? paragraphsHtml(c.paragraphs, null) : '<p></p>'}</td>`).join('') + '</tr>')
    .join('')
  return `<table><tbody>${rows}</tbody></table>`
}

export function blocksToHtml(blocks: Block[]): string {
  const ordinal = { n: 0 }
  let out = ''
  let run: Paragraph[] = []
  const flush = () => {
    out += paragraphsHtml(run, ordinal)
    run = []
  }
  for (const b of blocks) {
    if (isTable(b)) {
      flush()
      out += tableHtml(b)
    } else run.push(b)
  }
  flush()
  return out
}

// ---- editor HTML back to blocks ----

const entities: Record<string, string> = { quot: '"', lt: '<', gt: '>', nbsp: '\u00a0', amp: '&' }

export function decodeEntities(s: string): string {
  return s.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|[a-z]+);/g, (m, e: string) => {
    if (e[0] === '#') {
      const c = e[1] === 'x' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10)
      if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return m
      return String.fromCodePoint(c)
    }
    return entities[e] ?? m
  })
}

function attr(tag: string, name: string): string | undefined {
  const m = new RegExp(`\\s${name}\\s*=\\s*("([^"]*)"|'([^']*)')`, 'i').exec(tag)
  return m ? decodeEntities(m[2] ?? m[3] ?? '') : undefined
}

function styleProp(tag: string, prop: string): string | undefined {
  const st = attr(tag, 'style')
  if (!st) return undefined
  for (const decl of st.split(';')) {
    const i = decl.indexOf(':')
    if (i > 0 && decl.slice(0, i).trim().toLowerCase() === prop) return decl.slice(i + 1).trim()
  }
  return undefined
}

export function normalizeColor(c: string | undefined): string | undefined {
  if (!c) return undefined
  const s = c.trim().toLowerCase()
  if (/^#[0-9a-f]{6}$/.test(s)) return s
  if (/^#[0-9a-f]{3}$/.test(s)) return '#' + [...s.slice(1)].map((d) => d + d).join('')
  return undefined
}

export function parseFontSize(v: string | undefined): number | undefined {
  if (!v) return undefined
  const m = /^([0-9.]+)\s*(pt|px)?$/.exec(v.trim())
  if (!m) return undefined
  const n = parseFloat(m[1]!)
  if (!(n > 0)) return undefined
  return m[2] === 'px' ? Math.round(n * 0.75 * 100) / 100 : n
}

interface Inline {
  bold?: boolean
  italic?: boolean
  underline?: boolean
  strikethrough?: boolean
  baselineOffset?: 'SUPERSCRIPT' | 'SUBSCRIPT'
  link?: string
  code?: boolean
  fontFamily?: string
  fontSizePt?: number
  foregroundColor?: string
  backgroundColor?: string
}

interface Frame {
  tag: string
  inline: Inline
}

interface CellBuild {
  paragraphs: Paragraph[]
}

export function htmlToBlocks(html: string): Block[] {
  const blocks: Block[] = []
  let target: Paragraph[] | null = null // cell paragraphs while inside a table
  let table: { rows: CellBuild[][] } | null = null
  let current: Paragraph | null = null
  let inline: Inline = {}
  const stack: Frame[] = []
  let listDepth = 0
  const listTypes: string[] = []
  let quote = 0
  let pre: { lang: string; text: string } | null = null

  const push = (p: Paragraph) => {
    if (target) target.push(p)
    else blocks.push(p)
  }
  const open = (style: string, tag: string) => {
    const p: Paragraph = { style, runs: [] }
    if (listDepth > 0) {
      p.listType = listTypes[listTypes.length - 1] === 'ol' ? 'number' : 'bullet'
      p.listLevel = Math.min(8, listDepth - 1)
    } else if (quote > 0) p.blockquote = true
    const align = attr(tag, 'data-align') ?? styleProp(tag, 'text-align')
    const a = { center: 'CENTER', right: 'END', justify: 'JUSTIFIED' }[align ?? ''] as Paragraph['alignment']
    if (a) p.alignment = a
    const ls = attr(tag, 'data-line-spacing') ?? styleProp(tag, 'line-height')
    if (ls && parseFloat(ls) > 0) p.lineSpacing = Math.round(parseFloat(ls) * 100)
    const ind = parseInt(attr(tag, 'data-indent') ?? '', 10)
    if (ind > 0) p.indentStartPt = Math.min(8, ind) * 36
    current = p
    push(p)
  }
  const addText = (text: string) => {
    if (!current) open('NORMAL_TEXT', '')
    const r: Run = { text }
    for (const [k, v] of Object.entries(inline)) if (v !== undefined && v !== false) (r as Record<string, unknown>)[k] = v
    current!.runs.push(r)
  }

  const re = /<(\/?)([a-zA-Z0-9]+)([^>]*)>|([^<]+)/g
  let m: RegExpExecArray | null
  while ((m = re.exec(html))) {
    if (m[4] !== undefined) {
      let text = cleanText(decodeEntities(m[4]))
      if (pre) {
        pre.text += text
        continue
      }
      if (!inline.code) text = text.replace(/\n/g, ' ')
      if (text === '') continue
      if (!current && text.trim() === '') continue
      addText(text)
      continue
    }
    const closing = m[1] === '/'
    const name = m[2]!.toLowerCase()
    const tag = m[0]
    if (pre && name !== 'pre' && name !== 'code') continue
    if (!closing) {
      switch (name) {
        case 'p': {
          const ds = attr(tag, 'data-style')
          open(ds === 'title' ? 'TITLE' : ds === 'subtitle' ? 'SUBTITLE' : 'NORMAL_TEXT', tag)
          continue
        }
        case 'h1': case 'h2': case 'h3': case 'h4': case 'h5': case 'h6':
          open('HEADING_' + name[1], tag)
          continue
        case 'ul': case 'ol':
          listDepth++
          listTypes.push(name)
          current = null
          continue
        case 'blockquote':
          quote++
          continue
        case 'pre':
          pre = { lang: '', text: '' }
          current = null
          continue
        case 'code':
          if (pre) {
            const cls = attr(tag, 'class') ?? ''
            const lm = /(?:^|\s)language-([a-z0-9+#-]{1,32})(?:\s|$)/.exec(cls)
            if (lm) pre.lang = lm[1]!
            continue
          }
          break
        case 'hr':
          push({ style: 'NORMAL_TEXT', horizontalRule: true, runs: [] })
          current = null
          continue
        case 'br':
          addText(' ')
          continue
        case 'img': {
          if (!current) open('NORMAL_TEXT', '')
          const w = parseFloat(attr(tag, 'data-width-pt') ?? '')
          const h = parseFloat(attr(tag, 'data-height-pt') ?? '')
          const image: Run['image'] = {}
          const oid = attr(tag, 'data-object-id')
          if (oid) image.objectId = oid
          const src = attr(tag, 'data-source-uri') ?? attr(tag, 'src')
          if (src) image.sourceUri = src
          if (w > 0) image.widthPt = w
          if (h > 0) image.heightPt = h
          current!.runs.push({ image })
          continue
        }
        case 'table':
          table = { rows: [] }
          current = null
          continue
        case 'tr':
          table?.rows.push([])
          continue
        case 'td': case 'th': {
          const cell: CellBuild = { paragraphs: [] }
          table?.rows[table.rows.length - 1]?.push(cell)
          target = cell.paragraphs
          current = null
          continue
        }
        case 'li':
          current = null
          continue
        case 'div':
          continue
      }
      // inline tags
      const prev = inline
      const next: Inline = { ...inline }
      switch (name) {
        case 'strong': case 'b': next.bold = true; break
        case 'em': case 'i': next.italic = true; break
        case 'u': next.underline = true; break
        case 's': case 'del': case 'strike': next.strikethrough = true; break
        case 'sup': next.baselineOffset = 'SUPERSCRIPT'; break
        case 'sub': next.baselineOffset = 'SUBSCRIPT'; break
        case 'a': next.link = attr(tag, 'href') ?? attr(tag, 'data-href'); break
        case 'code': next.code = true; break
        case 'span': {
          const href = attr(tag, 'data-href')
          if (href) next.link = href
          const ff = attr(tag, 'data-font-family') ?? styleProp(tag, 'font-family')?.split(',')[0]!.replace(/["']/g, '').trim()
          if (ff) next.fontFamily = ff
          const fs = parseFontSize(attr(tag, 'data-font-size') ?? styleProp(tag, 'font-size'))
          if (fs) next.fontSizePt = fs
          const fg = normalizeColor(attr(tag, 'data-text-color') ?? styleProp(tag, 'color'))
          if (fg) next.foregroundColor = fg
          const bg = normalizeColor(attr(tag, 'data-highlight-color') ?? styleProp(tag, 'background-color'))
          if (bg) next.backgroundColor = bg
          break
        }
        default:
          continue
      }
      if (/\/\s*$/.test(m[3]!)) continue
      stack.push({ tag: name, inline: prev })
      inline = next
      continue
    }
    // closing tags
    switch (name) {
      case 'p': case 'h1': case 'h2': case 'h3': case 'h4': case 'h5': case 'h6': case 'li':
        current = null
        continue
      case 'ul': case 'ol':
        listDepth = Math.max(0, listDepth - 1)
        listTypes.pop()
        current = null
        continue
      case 'blockquote':
        quote = Math.max(0, quote - 1)
        continue
      case 'pre':
        if (pre) {
          const lines = pre.text.replace(/\n$/, '').split('\n')
          for (const line of lines) {
            const p: Paragraph = { style: 'NORMAL_TEXT', runs: line ? [{ text: line, code: true }] : [] }
            if (pre.lang) p.codeLanguage = pre.lang
            push(p)
          }
        }
        pre = null
        current = null
        continue
      case 'code':
        if (pre) continue
        break
      case 'td': case 'th':
        target = null
        current = null
        continue
      case 'table':
        if (table) {
          blocks.push({
            kind: 'table',
            rows: table.rows.map((r) => r.map((c) => ({ paragraphs: c.paragraphs.length ? c.paragraphs : [{ style: 'NORMAL_TEXT', runs: [] }] }))),
          })
        }
        table = null
        target = null
        current = null
        continue
    }
    for (let i = stack.length - 1; i >= 0; i--) {
      if (stack[i]!.tag === name) {
        inline = stack[i]!.inline
        stack.length = i
        break
      }
    }
  }
  if (blocks.length === 0) blocks.push({ style: 'NORMAL_TEXT', runs: [] })
  return blocks
}
