/**
 * Widgets as records and records as widget block text. A block is written
 * as lines of a key and a JSON value, except that multi-line texts become
 * YAML literal blocks so that Markdown stays readable in the note.
 */
import type { DashboardWidget } from '../rules'

export type WidgetRecord = Record<string, unknown>

const reserved = new Set(['id', 'type', 'title', 'span', 'rows', 'source'])

function isEmpty(value: unknown): boolean {
  return value === null || value === undefined || value === '' || (Array.isArray(value) && value.length === 0)
}

/** A source map without its empty members. */
export function compactSource(source: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(source).filter(([, v]) => !isEmpty(v)))
}

/** A parsed widget as the record the editor and the writer work on. */
export function widgetRecord(widget: DashboardWidget, columns: number): WidgetRecord {
  const out: WidgetRecord = { id: widget.id, type: widget.type }
  if (widget.title) out.title = widget.title
  if (widget.span !== undefined && widget.span !== columns) out.span = widget.span
  if (widget.rows !== undefined && widget.rows !== 1) out.rows = widget.rows
  if (widget.source) out.source = compactSource(widget.source)
  for (const [key, value] of Object.entries(widget.props ?? {})) {
    if (!reserved.has(key)) out[key] = value
  }
  return out
}

const leading = ['id', 'type', 'title', 'span', 'rows']

function keyOrder(record: WidgetRecord): string[] {
  const keys = Object.keys(record)
  const rest = keys.filter((k) => !leading.includes(k) && k !== 'source').sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
  return [...leading.filter((k) => keys.includes(k)), ...rest, ...(keys.includes('source') ? ['source'] : [])]
}

// A line that reads as a code fence once the block is indented: the back end
// refuses such blocks, since a fence would end the widget's own fence early.
function fenceLike(line: string, indent: number): boolean {
  return /^ {0,3}(```|~~~)/.test(' '.repeat(indent) + line)
}

function literalBlock(key: string, text: string): string[] {
  const body = text.replace(/\n+$/, '')
  const trailing = text.length - body.length
  const chomp = trailing === 0 ? '-' : trailing === 1 ? '' : '+'
  const lines = body.split('\n')
  const indent = lines.some((l) => fenceLike(l, 2)) ? 4 : 2
  const pad = ' '.repeat(indent)
  const out = [`${key}: |${indent}${chomp}`, ...lines.map((l) => (l === '' ? '' : pad + l))]
  for (let i = 1; i < trailing && chomp === '+'; i++) out.push('')
  return out
}

function literalText(value: unknown): value is string {
  return typeof value === 'string' && value.includes('\n') && !/[\r\u0085\u2028\u2029]/.test(value) && !/[\u0000-\u0008\u000b-\u001f\u007f]/.test(value)
}

function jsonText(value: unknown): string {
  return JSON.stringify(value).replace(/[\u0085\u2028\u2029]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`)
}

/** The block text of a record: one line per key (literal blocks for multi-line texts), ending with a line feed. */
export function widgetBlock(record: WidgetRecord): string {
  const lines: string[] = []
  for (const key of keyOrder(record)) {
    let value = record[key]
    if (key === 'source' && value && typeof value === 'object' && !Array.isArray(value)) value = compactSource(value as Record<string, unknown>)
    if (key !== 'id' && key !== 'type' && isEmpty(value)) continue
    if (literalText(value)) lines.push(...literalBlock(key, value))
    else lines.push(`${key}: ${jsonText(value)}`)
  }
  return lines.join('\n') + '\n'
}
