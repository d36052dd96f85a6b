/**
 * A note's YAML front matter as the preview shows it: found by the same rule
 * the vault uses (after leading blank lines, a first line of three hyphens,
 * up to the first later line that is exactly three hyphens), and read into a
 * short list of keys and values for display. Reading never fails: a value
 * that is not a plain scalar or a list of scalars is shown as written.
 */

export interface FrontMatterSplit {
  /** The lines between the two hyphen lines. */
  block: string
  /** The note's text after the closing line. */
  body: string
}

export interface FrontMatterEntry {
  key: string
  /** A scalar, unquoted; empty for a list or a nested value. */
  value: string
  /** The items of a list (flow `[a, b]` or one `- item` per line). */
  items: string[]
  /** A nested mapping or anything else, as written (indented lines). */
  raw: string
}

export function splitFrontMatter(text: string): FrontMatterSplit | null {
  const start = text.search(/[^ \t\r\n]/)
  if (start < 0 || !text.startsWith('---', start)) return null
  let lineEnd = text.indexOf('\n', start)
  if (lineEnd < 0) return null
  const blockStart = lineEnd + 1
  let pos = blockStart
  while (pos <= text.length) {
    lineEnd = text.indexOf('\n', pos)
    const line = text.slice(pos, lineEnd < 0 ? text.length : lineEnd)
    if (line.replace(/[ \t\r]+$/, '') === '---') {
      return { block: text.slice(blockStart, pos), body: lineEnd < 0 ? '' : text.slice(lineEnd + 1) }
    }
    if (lineEnd < 0) break
    pos = lineEnd + 1
  }
  return null
}

function unquote(v: string): string {
  const t = v.trim()
  if (t.length >= 2 && (t[0] === '"' || t[0] === "'") && t.endsWith(t[0]!)) return t.slice(1, -1)
  return t
}

/** Drops a trailing " # comment" outside quotes. */
function stripComment(v: string): string {
  let quote = ''
  for (let i = 0; i < v.length; i++) {
    const c = v[i]
    if (quote) {
      if (c === quote) quote = ''
    } else if (c === '"' || c === "'") quote = c
    else if (c === '#' && (i === 0 || /\s/.test(v[i - 1]!))) return v.slice(0, i).trimEnd()
  }
  return v
}

export function frontMatterEntries(block: string): FrontMatterEntry[] {
  const out: FrontMatterEntry[] = []
  let current: FrontMatterEntry | null = null
  for (const rawLine of block.split('\n')) {
    const line = rawLine.replace(/\r$/, '')
    if (!line.trim() || line.trimStart().startsWith('#')) continue
    const top = /^([^\s#:][^:]*?)\s*:(?:\s+(.*)|\s*)$/.exec(line)
    if (top && !/^\s/.test(line) && !line.startsWith('- ')) {
      const value = stripComment(top[2] ?? '').trim()
      current = { key: top[1]!.trim(), value: '', items: [], raw: '' }
      out.push(current)
      if (/^\[.*\]$/.test(value)) {
        current.items = value
          .slice(1, -1)
          .split(',')
          .map((s) => unquote(s))
          .filter(Boolean)
      } else if (value && value !== '|' && value !== '>') current.value = unquote(value)
      continue
    }
    if (!current) continue
    const item = /^\s*-\s+(.*)$/.exec(line)
    if (item && !current.raw) current.items.push(unquote(stripComment(item[1]!)))
    else current.raw += (current.raw ? '\n' : '') + line.trim()
  }
  return out
}
