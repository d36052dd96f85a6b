/**
 * The value rules every dashboard card shares: the row guard the page applies
 * to resolved rows, prop and field lookup, the number, threshold and truth
 * readings, display text and number format, and the reductions (first value,
 * series, reduce, tone, delta) behind stats and gauges. The back end hands
 * over raw rows only; every figure a card shows is computed here.
 */
import { formatDay } from '../lib/dates'

/** A guarded row value: what survives the row guard. */
export type RowValue = null | boolean | number | string | string[]
export type Row = Record<string, RowValue>

/** A widget as the back end's parse gives it. */
export interface WidgetSource {
  kind?: string
  [key: string]: unknown
}
export interface DashboardWidget {
  id: string
  type: string
  title?: string
  span?: number
  rows?: number
  source?: WidgetSource
  props?: Record<string, unknown>
  error?: string
}

const fieldName = /^[A-Za-z0-9_.-]{1,64}$/
const reservedNames = new Set(['__proto__', 'constructor', 'prototype'])

/** A field name taken from outside data that a card may read. */
export function usableField(name: string): boolean {
  return fieldName.test(name) && !reservedNames.has(name)
}

function guardValue(value: unknown): RowValue {
  if (value === null || value === undefined) return null
  if (typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean') return value
  if (Array.isArray(value)) return value.map((v) => (typeof v === 'string' ? v : textForm(v)))
  return textForm(value)
}

function textForm(value: unknown): string {
  if (value === null || value === undefined) return ''
  if (typeof value === 'object') {
    try {
      return JSON.stringify(value) ?? ''
    } catch {
      return ''
    }
  }
  return String(value)
}

/**
 * Rows as cards may see them: flat records with usable field names only, each
 * value null, a text, a number, a boolean or a list of texts. The records are
 * built without a prototype so that no field name can reach Object's members.
 */
export function guardRows(rows: unknown): Row[] {
  if (!Array.isArray(rows)) return []
  return rows.map((row) => {
    const out = Object.create(null) as Row
    if (row === null || typeof row !== 'object' || Array.isArray(row)) return out
    for (const [name, value] of Object.entries(row as Record<string, unknown>)) {
      if (usableField(name)) out[name] = guardValue(value)
    }
    return out
  })
}

/** A widget's own prop, or undefined when its props do not hold the key themselves. */
export function prop(widget: DashboardWidget, name: string): unknown {
  const props = widget.props
  if (!props || typeof props !== 'object' || !Object.prototype.hasOwnProperty.call(props, name)) return undefined
  return props[name]
}

export function textProp(widget: DashboardWidget, name: string, fallback = ''): string {
  const v = prop(widget, name)
  return typeof v === 'string' ? v : fallback
}

export function boolProp(widget: DashboardWidget, name: string, fallback = false): boolean {
  const v = prop(widget, name)
  return typeof v === 'boolean' ? v : fallback
}

/** A row's field; unusable names and missing fields read as null. */
export function field(row: Row | undefined, name: string): RowValue {
  if (!row || !usableField(name) || !Object.prototype.hasOwnProperty.call(row, name)) return null
  return row[name] ?? null
}

/** A finite number, or a text that trims to a finite number; else null. */
export function readNumber(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null
  if (typeof value === 'string') {
    const t = value.trim()
    if (!t) return null
    const n = Number(t)
    return Number.isFinite(n) ? n : null
  }
  return null
}

/** warnAt, critAt, min, max, threshold: null, absent, blank or non-numeric mean not set. */
export function readThreshold(value: unknown): number | null {
  if (value === null || value === undefined || value === '') return null
  return readNumber(value)
}

/** Habit days and task done: booleans as they are, "true"/"yes"/"done" texts, or a number above 0. */
export function readTruth(value: unknown): boolean {
  if (typeof value === 'boolean') return value
  if (typeof value === 'string') {
    const t = value.trim().toLowerCase()
    if (t === 'true' || t === 'yes' || t === 'done') return true
    if (t === 'false' || t === 'no' || t === '') return false
  }
  const n = readNumber(value)
  return n !== null && n > 0
}

const integerFormat = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 })
const fractionFormat = new Intl.NumberFormat(undefined, { maximumFractionDigits: 2 })

/** Integers with the locale's grouping, other numbers with at most two fraction digits. */
export function formatNumber(n: number): string {
  if (!Number.isFinite(n)) return ''
  return Number.isInteger(n) ? integerFormat.format(n) : fractionFormat.format(n)
}

/** What a value reads as on a card. */
export function displayText(value: unknown): string {
  if (value === null || value === undefined) return ''
  if (Array.isArray(value)) return value.map((v) => displayText(v)).join(', ')
  if (typeof value === 'number') return formatNumber(value)
  return textForm(value)
}

/** The display text of the first of `names` that reads non-empty. */
export function firstText(row: Row | undefined, ...names: string[]): string {
  for (const name of names) {
    const t = displayText(field(row, name))
    if (t) return t
  }
  return ''
}

/** A number followed by " unit" when a unit is set. */
export function withUnit(n: number, unit: string): string {
  const text = formatNumber(n)
  return unit ? `${text} ${unit}` : text
}

/** Sum of a field over the rows, counting values that are numbers already; null when none is. */
export function fieldSum(rows: Row[], name: string): number | null {
  let sum: number | null = null
  for (const row of rows) {
    const v = field(row, name)
    if (typeof v === 'number' && Number.isFinite(v)) sum = (sum ?? 0) + v
  }
  return sum
}

/** The first row's `value` as a number, or the row count when it has none (a list of notes counts). */
export function firstValue(rows: Row[]): number | null {
  if (!rows.length) return null
  const first = rows[0]!
  if (Object.prototype.hasOwnProperty.call(first, 'value')) return readNumber(first.value)
  return rows.length
}

/** For each row, the field as a number, else `value`; rows with neither are skipped. */
export function series(rows: Row[], name: string): number[] {
  const out: number[] = []
  for (const row of rows) {
    const n = readNumber(field(row, name)) ?? readNumber(field(row, 'value'))
    if (n !== null) out.push(n)
  }
  return out
}

/** One number for a stat or gauge. */
export function reduce(rows: Row[], how: unknown): number | null {
  if (!rows.length) return null
  const given = typeof how === 'string' && how !== '' ? how : null
  if (rows.length === 1 && given === null) return firstValue(rows)
  const values = series(rows, 'value')
  if (!values.length) return firstValue(rows)
  switch (given) {
    case 'sum':
      return values.reduce((a, b) => a + b, 0)
    case 'avg':
      return values.reduce((a, b) => a + b, 0) / values.length
    case 'min':
      return Math.min(...values)
    case 'max':
      return Math.max(...values)
    case 'last':
      return values[values.length - 1]!
    default:
      return rows.length > 1 ? values[values.length - 1]! : firstValue(rows)
  }
}

export type Tone = 'neutral' | 'ok' | 'warn' | 'crit'

export interface ToneReading {
  tone: Tone
  /** The levels after ordering; null when not set. */
  warn: number | null
  crit: number | null
}

/** ok, warn or crit against the thresholds; swapped thresholds are put in order first. */
export function tone(value: number | null, warnAt: unknown, critAt: unknown, invert: boolean): ToneReading {
  let warn = readThreshold(warnAt)
  let crit = readThreshold(critAt)
  if (warn !== null && crit !== null) {
    const low = Math.min(warn, crit)
    const high = Math.max(warn, crit)
    warn = invert ? high : low
    crit = invert ? low : high
  }
  if (value === null || (warn === null && crit === null)) return { tone: 'neutral', warn, crit }
  const hit = (level: number | null) => level !== null && (invert ? value <= level : value >= level)
  return { tone: hit(crit) ? 'crit' : hit(warn) ? 'warn' : 'ok', warn, crit }
}

/** The threshold badge of a warn or crit tone: "Above 80", "Below 10"; empty otherwise. */
export function thresholdBadge(reading: ToneReading, invert: boolean): string {
  const level = reading.tone === 'crit' ? reading.crit : reading.tone === 'warn' ? reading.warn : null
  if (level === null) return ''
  return `${invert ? 'Below' : 'Above'} ${formatNumber(level)}`
}

export type Direction = 'up' | 'down' | 'flat'

export interface Delta {
  previous: number
  current: number
  diff: number
  /** Percent change, whole; null when the previous value is 0. */
  pct: number | null
  direction: Direction
}

export function deltaBetween(previous: number, current: number): Delta {
  const diff = current - previous
  const pct = previous === 0 ? null : Math.round((diff / Math.abs(previous)) * 100)
  return { previous, current, diff, pct, direction: diff > 0 ? 'up' : diff < 0 ? 'down' : 'flat' }
}

/** The change a stat's pill shows: halves for sums and averages of four or more, else the last step. */
export function delta(values: number[], how: unknown): Delta | null {
  const n = values.length
  if (n < 2) return null
  if (n >= 4 && (how === 'sum' || how === 'avg')) {
    const half = Math.floor(n / 2)
    const sum = (xs: number[]) => xs.reduce((a, b) => a + b, 0)
    const first = values.slice(0, half)
    const second = values.slice(half)
    return how === 'avg'
      ? deltaBetween(sum(first) / first.length, sum(second) / second.length)
      : deltaBetween(sum(first), sum(second))
  }
  return deltaBetween(values[n - 2]!, values[n - 1]!)
}

/** The pill's text: "+133%", "-20%", or the formatted difference ("+5") when there is no percent. */
export function deltaText(d: Delta): string {
  if (d.pct !== null) return d.pct > 0 ? `+${d.pct}%` : `${d.pct}%`
  const text = formatNumber(d.diff)
  return d.diff > 0 ? `+${text}` : text
}

/** Rounds to one decimal, as the drawings place their points. */
export function round1(n: number): number {
  return Math.round(n * 10) / 10
}

export function round2(n: number): number {
  return Math.round(n * 100) / 100
}

/** The local calendar date `YYYY-MM-DD` of a moment. */
export function localDate(at: Date = new Date()): string {
  const p = (n: number) => String(n).padStart(2, '0')
  return `${at.getFullYear()}-${p(at.getMonth() + 1)}-${p(at.getDate())}`
}

const isoDay = /^(\d{4})-(\d{2})-(\d{2})$/

/** A `YYYY-MM-DD` text as that local calendar day, anything else by general date parsing; null when neither. */
export function parseDay(value: unknown): Date | null {
  if (typeof value !== 'string' && typeof value !== 'number') return null
  if (typeof value === 'string') {
    const m = isoDay.exec(value.trim())
    if (m) {
      const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]))
      return d.getMonth() === Number(m[2]) - 1 ? d : null
    }
    if (!value.trim()) return null
  }
  const d = new Date(value)
  return Number.isNaN(d.getTime()) ? null : d
}

/** True for a text of the form `YYYY-MM-DD` naming a real day. */
export function isDayText(value: unknown): value is string {
  return typeof value === 'string' && isoDay.test(value) && parseDay(value) !== null
}

/** A `YYYY-MM-DD` label as a short month and day; other labels unchanged. */
export function shortDate(label: string): string {
  return isDayText(label) ? formatDay(parseDay(label)!) : label
}

/** Adds whole days on the local calendar. */
export function addDays(day: Date, n: number): Date {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate() + n)
}
