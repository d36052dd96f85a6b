/**
 * The widget editor's form as plain data: the values of its inputs, filled
 * from a new type or an existing widget, and read back into a widget record
 * with the messages of the first input that does not check.
 */
import { compactSource, type WidgetRecord } from './blocks'
import { freeWidgetId, widgetIdPattern } from './ids'
import { maxGridRows, propFields, sourceFields, sourceKinds, widgetType, type FieldDescriptor } from './schema'
import { spreadsheetId } from './spreadsheet'
import { localDate } from '../rules'

/** An input's value: text for most kinds, a flag for booleans, rows of cells for records. */
export type FieldValue = string | boolean | Record<string, string>[]

export interface EditorForm {
  type: string
  id: string
  title: string
  width: string
  height: string
  props: Record<string, FieldValue>
  kind: string
  /** Every kind's fields, so that switching kinds keeps what was typed. */
  sources: Record<string, Record<string, FieldValue>>
}

const defaultSources: Record<string, Record<string, unknown>> = {
  checklist: { kind: 'vault.checklist', show: 'items', limit: 20 },
  list: { kind: 'vault.notes', limit: 10 },
  table: { kind: 'vault.notes', limit: 20 },
  progress: { kind: 'vault.checklist', show: 'done' },
  stat: { kind: 'vault.checklist', show: 'open' },
  gauge: { kind: 'vault.metrics', metric: 'checklist_completion_pct' },
  chart: { kind: 'vault.metrics', metric: 'notes_modified_daily', range: '14d' },
}

function startValue(f: FieldDescriptor, now: Date): unknown {
  if (f.name === 'date') return localDate(now)
  if (f.kind === 'list' || f.kind === 'records') return []
  if (f.kind === 'integer' || f.kind === 'number') return f.min !== undefined && f.min > 0 ? f.min : 1
  if (f.kind === 'enum') return f.options[0] ?? ''
  return ''
}

/** A new widget of `type`: a free id, the type's starting source and the required props' starting values. */
export function newWidgetRecord(type: string, taken: string[], now: Date = new Date()): WidgetRecord {
  const record: WidgetRecord = { id: freeWidgetId(type, taken), type }
  for (const f of propFields(type)) if (f.required) record[f.name] = startValue(f, now)
  if (widgetType(type)?.needsSource) record.source = { ...(defaultSources[type] ?? { kind: 'vault.notes' }) }
  return record
}

/** A value as its input shows it. */
export function inputValue(f: FieldDescriptor, value: unknown): FieldValue {
  if (f.kind === 'boolean') return value === true
  if (value === undefined || value === null) return f.kind === 'records' ? [] : ''
  if (f.kind === 'list') return Array.isArray(value) ? value.map(String).join(', ') : String(value)
  if (f.kind === 'records') {
    if (!Array.isArray(value)) return []
    return value.map((r) =>
      Object.fromEntries(f.columns.map((c) => [c.name, r && typeof r === 'object' && (r as Record<string, unknown>)[c.name] !== undefined ? String((r as Record<string, unknown>)[c.name]) : ''])),
    )
  }
  if (f.kind === 'json') return typeof value === 'string' ? value : JSON.stringify(value)
  return String(value)
}

/** The form of a record (a new one, or a widget being edited), on a dashboard of `columns` columns. */
export function formOf(record: WidgetRecord, columns: number): EditorForm {
  const type = String(record.type ?? '')
  const props: Record<string, FieldValue> = {}
  for (const f of propFields(type)) props[f.name] = inputValue(f, record[f.name])
  const source = (record.source ?? {}) as Record<string, unknown>
  const sources: Record<string, Record<string, FieldValue>> = {}
  for (const k of sourceKinds()) {
    sources[k.name] = Object.fromEntries(sourceFields(k.name).map((f) => [f.name, inputValue(f, source[f.name])]))
  }
  return {
    type,
    id: String(record.id ?? ''),
    title: typeof record.title === 'string' ? record.title : '',
    width: String(typeof record.span === 'number' ? record.span : columns),
    height: String(typeof record.rows === 'number' ? record.rows : 1),
    props,
    kind: typeof source.kind === 'string' ? source.kind : '',
    sources,
  }
}

type Read = { value: unknown } | { error: string }
const nothing: Read = { value: undefined }

/** One input read by its kind; `undefined` means the field gives nothing. */
export function readField(f: FieldDescriptor, raw: FieldValue | undefined): Read {
  if (f.kind === 'boolean') return { value: raw === true ? true : undefined }
  if (f.kind === 'records') {
    const rows = (Array.isArray(raw) ? raw : [])
      .map((r) => Object.fromEntries(Object.entries(r).map(([k, v]) => [k, v.trim()]).filter(([, v]) => v !== '')))
      .filter((r) => Object.keys(r).length > 0)
    return rows.length ? { value: rows } : nothing
  }
  const text = typeof raw === 'string' ? raw : ''
  switch (f.kind) {
    case 'integer':
    case 'number': {
      if (!text.trim()) return nothing
      const n = Number(text.trim())
      if (!Number.isFinite(n)) return { error: `${f.name} must be a number` }
      if (f.kind === 'integer' && !Number.isInteger(n)) return { error: `${f.name} must be a whole number` }
      return { value: n }
    }
    case 'list': {
      const items = text.split(',').map((s) => s.trim()).filter(Boolean)
      return items.length ? { value: items } : nothing
    }
    case 'json': {
      if (!text.trim()) return nothing
      try {
        return { value: JSON.parse(text) }
      } catch {
        if (/^[A-Za-z0-9_.-]{1,64}$/.test(text)) return { value: text }
        return { error: `${f.name} is not valid JSON` }
      }
    }
    default:
      return text ? { value: text } : nothing
  }
}

function wholeIn(input: string | number, max: number): number | null | undefined {
  // A number input's model may hold a number.
  const text = String(input)
  if (!text.trim()) return undefined
  const n = Number(text.trim())
  return Number.isInteger(n) && n >= 1 && n <= max ? n : null
}

export interface ReadOptions {
  columns: number
  /** The ids on the dashboard; a new widget may not take one. */
  taken: string[]
  isNew: boolean
}

/** The record the form describes, or the message of its first failing check. */
export function readForm(form: EditorForm, o: ReadOptions): { record: WidgetRecord } | { error: string } {
  const id = form.id.trim()
  if (!widgetIdPattern.test(id)) return { error: 'Id must be 1 to 40 lowercase letters, digits or hyphens' }
  if (o.isNew && o.taken.includes(id)) return { error: `This dashboard already has a widget “${id}”` }
  const record: WidgetRecord = { id, type: form.type }
  const title = form.title.trim()
  if (title) record.title = title
  const width = wholeIn(form.width, o.columns)
  if (width === null) return { error: `Width (of ${o.columns} columns) must be a whole number from 1 to ${o.columns}` }
  if (width !== undefined && width !== o.columns) record.span = width
  const height = wholeIn(form.height, maxGridRows)
  if (height === null) return { error: `Height must be a whole number from 1 to ${maxGridRows}` }
  if (height !== undefined && height !== 1) record.rows = height
  for (const f of propFields(form.type)) {
    const r = readField(f, form.props[f.name])
    if ('error' in r) return r
    if (r.value === undefined) {
      if (f.required) return { error: `${f.name} is required` }
      continue
    }
    record[f.name] = r.value
  }
  if (widgetType(form.type)?.needsSource) {
    if (!form.kind) return { error: 'Pick a data source' }
    const values = form.sources[form.kind] ?? {}
    const source: Record<string, unknown> = { kind: form.kind }
    for (const f of sourceFields(form.kind)) {
      let raw = values[f.name]
      if (form.kind === 'google.sheets' && f.name === 'spreadsheetId' && typeof raw === 'string' && raw.trim()) {
        const workbook = spreadsheetId(raw)
        if (workbook) values[f.name] = workbook
        raw = workbook ?? ''
      }
      const r = readField(f, raw)
      if ('error' in r) return r
      if (r.value === undefined) {
        if (f.required) return { error: `${f.name} is required for ${form.kind}` }
        continue
      }
      source[f.name] = r.value
    }
    record.source = compactSource(source)
  }
  return { record }
}
