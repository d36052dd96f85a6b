/**
 * The vector drawings of the stat, gauge, chart and progress cards, as plain
 * numbers: the cards draw SVG from these, and tests check them as numbers.
 */
import {
  displayText,
  field,
  formatNumber,
  isDayText,
  parseDay,
  readNumber,
  readThreshold,
  round1,
  round2,
  shortDate,
  withUnit,
  type Row,
} from './rules'

// ---- stat sparkline ----

export interface SparkPoint {
  x: number
  y: number
  value: number
  label: string
}

export interface SparkMarker {
  index: number
  kind: 'last' | 'high' | 'low'
  title: string
}

export interface Sparkline {
  points: SparkPoint[]
  markers: SparkMarker[]
  /** The line, then the same closed down to the bottom edge for the fill. */
  line: string
  area: string
}

/** A stat's sparkline in a 200 × 52 box; null with fewer than two numeric values. */
export function statSparkline(rows: Row[], unit: string): Sparkline | null {
  const raw: { value: number; label: string }[] = []
  rows.forEach((row, i) => {
    const value = readNumber(field(row, 'value'))
    if (value === null) return
    const label = displayText(field(row, 'date')) || displayText(field(row, 'key')) || `#${i + 1}`
    raw.push({ value, label })
  })
  const n = raw.length
  if (n < 2) return null
  const values = raw.map((p) => p.value)
  const min = Math.min(...values)
  const max = Math.max(...values)
  const points = raw.map((p, i) => ({
    ...p,
    x: round1((i / (n - 1)) * 200),
    y: round1(max === min ? 26 : 44 - ((p.value - min) / (max - min)) * 36),
  }))
  const text = (p: SparkPoint) => `${p.label}: ${withUnit(p.value, unit)}`
  const last = n - 1
  const markers: SparkMarker[] = [{ index: last, kind: 'last', title: text(points[last]!) }]
  if (max !== min) {
    const hi = values.indexOf(max)
    const lo = values.indexOf(min)
    if (hi !== last) markers.push({ index: hi, kind: 'high', title: `High · ${text(points[hi]!)}` })
    if (lo !== last && lo !== hi) markers.push({ index: lo, kind: 'low', title: `Low · ${text(points[lo]!)}` })
  }
  const line = points.map((p) => `${p.x},${p.y}`).join(' ')
  return { points, markers, line, area: `0,52 ${line} 200,52` }
}

/** The hover band of point i of n: its left edge and width in percent of the sparkline. */
export function sparkBand(i: number, n: number): { left: number; width: number } {
  const w = 100 / (n - 1)
  const centre = i * w
  const left = Math.max(0, centre - w / 2)
  const right = Math.min(100, centre + w / 2)
  return { left, width: right - left }
}

// ---- gauge ----

export const gaugeBox = { width: 140, height: 94, cx: 70, cy: 62, r: 48, markerR: 55 }

export interface Point {
  x: number
  y: number
}

/** The point at `angle` degrees (counter-clockwise from +x, screen y downwards) and radius r. */
export function gaugePoint(angle: number, r: number): Point {
  const a = (angle * Math.PI) / 180
  return { x: round2(gaugeBox.cx + r * Math.cos(a)), y: round2(gaugeBox.cy - r * Math.sin(a)) }
}

/** An arc from the start of the sweep (210°) over `fraction` of its 240°. */
export function gaugeArc(fraction: number, r = gaugeBox.r): { start: Point; end: Point; largeArc: 0 | 1; d: string } {
  const sweep = 240 * fraction
  const start = gaugePoint(210, r)
  const end = gaugePoint(210 - sweep, r)
  const largeArc = sweep > 180 ? 1 : 0
  return { start, end, largeArc, d: `M ${start.x} ${start.y} A ${r} ${r} 0 ${largeArc} 1 ${end.x} ${end.y}` }
}

export interface GaugeScale {
  min: number
  max: number
}

/** min defaults to 0 and max to 100; a max not above min becomes min + 100. */
export function gaugeScale(minProp: unknown, maxProp: unknown): GaugeScale {
  const min = readThreshold(minProp) ?? 0
  let max = readThreshold(maxProp) ?? 100
  if (!(max > min)) max = min + 100
  return { min, max }
}

export function gaugeFraction(value: number | null, scale: GaugeScale): number {
  if (value === null) return 0
  return Math.min(1, Math.max(0, (value - scale.min) / (scale.max - scale.min)))
}

/** A threshold's marker dot, or null when it is not set or lies outside min..max. */
export function gaugeMarker(level: number | null, scale: GaugeScale): Point | null {
  if (level === null || level < scale.min || level > scale.max) return null
  return gaugePoint(210 - 240 * gaugeFraction(level, scale), gaugeBox.markerR)
}

// ---- charts ----

export type ChartVariant = 'line' | 'area' | 'bar' | 'stacked-bar' | 'donut' | 'sparkline'
const variants: ChartVariant[] = ['line', 'area', 'bar', 'stacked-bar', 'donut', 'sparkline']

export function chartVariant(value: unknown): ChartVariant {
  return variants.includes(value as ChartVariant) ? (value as ChartVariant) : 'line'
}

export interface ChartPoint {
  value: number
  label: string
  text: string
  row: Row
  /** A stacked-bar slot without data. */
  empty?: boolean
}

export interface ChartOptions {
  variant: ChartVariant
  xField: string
  yField: string
  unit: string
}

/** Step 1: one point per row that has a value (stacked bars keep empty slots when any row has one). */
export function chartPoints(rows: Row[], o: ChartOptions): ChartPoint[] {
  const all = rows.map((row, i) => {
    const value = readNumber(field(row, o.yField)) ?? readNumber(field(row, 'value'))
    const label =
      displayText(field(row, o.xField)) ||
      displayText(field(row, 'key')) ||
      displayText(field(row, 'date')) ||
      displayText(field(row, 'title')) ||
      String(i + 1)
    return { value, label, row }
  })
  const text = (v: number) => withUnit(v, o.unit)
  if (o.variant === 'stacked-bar' && all.some((p) => p.value !== null)) {
    return all.map((p) =>
      p.value === null
        ? { value: 0, label: p.label, text: 'No data', row: p.row, empty: true }
        : { value: p.value, label: p.label, text: text(p.value), row: p.row },
    )
  }
  return all.filter((p) => p.value !== null).map((p) => ({ value: p.value!, label: p.label, text: text(p.value!), row: p.row }))
}

/** Step 2: a donut keeps its 7 largest slices and an "Other"; every other variant at most 60 points. */
export function thinPoints(points: ChartPoint[], variant: ChartVariant, unit: string): ChartPoint[] {
  const n = points.length
  if (variant === 'donut') {
    if (n <= 8) return points
    const sorted = [...points].sort((a, b) => b.value - a.value)
    const rest = sorted.slice(7).reduce((s, p) => s + p.value, 0)
    return [...sorted.slice(0, 7), { value: rest, label: 'Other', text: withUnit(rest, unit), row: Object.create(null) as Row }]
  }
  if (n <= 60) return points
  return Array.from({ length: 60 }, (_, i) => points[Math.round((i * (n - 1)) / 59)]!)
}

export interface ChartStats {
  min: number
  max: number
  mean: number
  last: number
}

export function chartStats(points: ChartPoint[]): ChartStats | null {
  if (!points.length) return null
  const values = points.map((p) => p.value)
  const mean = values.reduce((a, b) => a + b, 0) / values.length
  return {
    min: Math.min(...values),
    max: Math.max(...values),
    mean: values.every(Number.isInteger) ? Math.round(mean) : mean,
    last: values[values.length - 1]!,
  }
}

/** Step 4: the largest value, raised to a positive threshold; 1 when not positive. */
export function scaleTop(points: ChartPoint[], threshold: number | null): number {
  let top = points.length ? Math.max(...points.map((p) => p.value)) : 0
  if (threshold !== null && threshold > 0) top = Math.max(top, threshold)
  return top > 0 ? top : 1
}

export interface Bar {
  x: number
  y: number
  width: number
  height: number
  breach: boolean
}

/** Bars in a 240 × 100 box standing on y = 90. */
export function barLayout(values: number[], top: number, threshold: number | null): Bar[] {
  const n = values.length
  const width = Math.max(4, (224 - 4 * (n - 1)) / n)
  return values.map((v, i) => {
    const height = Math.max(2, Math.round((Math.max(0, v) / top) * 80))
    return { x: 8 + i * (width + 4), y: 90 - height, width, height, breach: threshold !== null && v >= threshold }
  })
}

/** The drawing width of a line chart from the card's measured size; 240 until measured. */
export function lineWidth(width: number, height: number): number {
  if (!(width > 0) || !(height > 0)) return 240
  return Math.min(1200, Math.max(120, Math.round((width / height) * 100)))
}

/** Points of a line, area or sparkline chart in a W × 100 box. */
export function linePoints(values: number[], top: number, w: number): Point[] {
  const n = values.length
  return values.map((v, i) => ({
    x: round1(n === 1 ? w / 2 : 12 + (i / (n - 1)) * (w - 24)),
    y: round1(88 - (Math.max(0, v) / top) * 76),
  }))
}

/** The filled polygon of an area chart; a single point fills a band across. */
export function areaPolygon(points: Point[], w: number): string {
  if (points.length === 1) {
    const y = points[0]!.y
    return `12,88 12,${y} ${w - 12},${y} ${w - 12},88`
  }
  const first = points[0]!
  const last = points[points.length - 1]!
  return [`${first.x},88`, ...points.map((p) => `${p.x},${p.y}`), `${last.x},88`].join(' ')
}

/** y of the threshold line; null when no threshold is set or it is negative. */
export function thresholdY(threshold: number | null, top: number, variant: ChartVariant): number | null {
  if (threshold === null || threshold < 0 || variant === 'sparkline') return null
  const [base, span] = variant === 'bar' ? [90, 80] : [88, 76]
  return round1(base - Math.min(1, threshold / top) * span)
}

/** First and last labels, and the middle one from 5 points up; dates as short month and day. */
export function axisLabels(points: ChartPoint[]): { index: number; text: string }[] {
  const n = points.length
  if (n < 2) return []
  const at = [0]
  if (n >= 5) at.push(Math.floor((n - 1) / 2))
  at.push(n - 1)
  return at.map((index) => ({ index, text: shortDate(points[index]!.label) }))
}

// ---- stacked bars ----

export interface Tick {
  value: number
  /** Percent from the top. */
  top: number
  label: string
}

export function stackTop(points: ChartPoint[], threshold: number | null): number {
  let top = points.length ? Math.max(...points.map((p) => p.value)) : 0
  if (threshold !== null) top = Math.max(top, threshold)
  if (!(top > 0)) top = 1
  return top * 1.08
}

export function tickStep(top: number, unit: string): number {
  if (unit === 'h') return [1, 2, 4, 6, 12, 24].find((s) => top / s <= 3) ?? 24
  let s = top / 3
  if (s === 0) s = 1
  const m = 10 ** Math.floor(Math.log10(s))
  return [1 * m, 2 * m, 5 * m, 10 * m].find((c) => c >= s) ?? 10 * m
}

export function stackTicks(top: number, unit: string): Tick[] {
  const step = tickStep(top, unit)
  const ticks: Tick[] = []
  for (let k = 0; k * step <= top; k++) {
    const value = k * step
    ticks.push({ value, top: round1(100 - (value / top) * 100), label: `${formatNumber(value)}${unit}` })
  }
  return ticks
}

const stageColours: Record<string, string> = { deep: '#4338ca', rem: '#0ea5e9', light: '#93c5fd', core: '#93c5fd', awake: '#f43f5e' }
const stackPalette = ['#4338ca', '#0ea5e9', '#93c5fd', '#f43f5e', '#f97316', '#10b981']

/** "sleep_deep_min" → "Deep", "rem_min" → "REM". */
export function segmentName(name: string): string {
  const bare = name.replace(/^sleep_/, '').replace(/_(min|h|kcal|ms)$/, '').replace(/_/g, ' ')
  if (bare === 'rem') return 'REM'
  return bare.charAt(0).toUpperCase() + bare.slice(1)
}

export function segmentColour(name: string, position: number): string {
  const key = name.replace(/^sleep_/, '').replace(/_(min|h)$/, '').toLowerCase()
  return stageColours[key] ?? stackPalette[position % stackPalette.length]!
}

export interface Segment {
  field: string
  /** Percent of the column's full height. */
  height: number
  colour: string
}

export interface Column {
  left: number
  width: number
  height: number
  segments: Segment[]
  /** One neutral segment fills a bar that has a value but no stage data. */
  neutral: boolean
  title: string
  label: string
  today: boolean
  point: ChartPoint
}

function columnLabels(points: ChartPoint[]): string[] {
  const n = points.length
  const every = Math.ceil(n / 8)
  return points.map((p, i) => {
    if (isDayText(p.label)) {
      if (n <= 14) return 'SMTWTFS'[parseDay(p.label)!.getDay()]!
      return (n - 1 - i) % every === 0 ? String(parseDay(p.label)!.getDate()) : ''
    }
    return n <= 8 ? p.label : ''
  })
}

export function stackColumns(points: ChartPoint[], top: number, stackFields: string[]): Column[] {
  const n = points.length
  const slot = 100 / n
  const labels = columnLabels(points)
  return points.map((p, i) => {
    const v = p.value
    const height = v > 0 ? Math.max(1, (v / top) * 100) : 0
    const parts = stackFields.map((f) => {
      const x = readNumber(field(p.row, f))
      return x !== null && x > 0 ? x : 0
    })
    const total = parts.reduce((a, b) => a + b, 0)
    const segments: Segment[] = []
    if (total > 0) {
      parts.forEach((x, k) => {
        if (x > 0) segments.push({ field: stackFields[k]!, height: (x / total) * height, colour: segmentColour(stackFields[k]!, k) })
      })
    }
    let title = p.text
    if (total > 0) {
      title += ` (${parts
        .map((x, k) => (x > 0 ? `${segmentName(stackFields[k]!)} ${formatNumber(x)} min` : ''))
        .filter(Boolean)
        .join(', ')})`
    } else if (!p.empty) title += ' (no stage data)'
    return {
      left: round2(i * slot + slot * 0.19),
      width: round2(slot * 0.62),
      height,
      segments,
      neutral: total === 0 && v > 0,
      title,
      label: labels[i]!,
      today: field(p.row, 'today') === true,
      point: p,
    }
  })
}

/** "Last: {label} · {text}", with the sleep efficiency for sleep hours. */
export function stackSummary(points: ChartPoint[], yField: string): string {
  const last = [...points].reverse().find((p) => !p.empty)
  if (!last) return ''
  let text = `Last: ${last.label} · ${last.text}`
  const inBed = readNumber(field(last.row, 'sleep_in_bed_min'))
  if (yField === 'sleep_hours' && inBed !== null && inBed > 0) {
    text += ` · ${Math.min(100, Math.round(((last.value * 60) / inBed) * 100))}% efficiency`
  }
  return text
}

// ---- donut ----

export const donutRadius = 36
export const donutCircumference = 2 * Math.PI * donutRadius
const donutPalette = ['#16a34a', '#0ea5e9', '#f59e0b', '#ec4899', '#06b6d4', '#8b5cf6']

export interface Slice {
  /** Length of the slice's arc and where it starts along the circle. */
  length: number
  offset: number
  colour: string
  point: ChartPoint
}

export function donutSlices(points: ChartPoint[]): Slice[] {
  const total = points.reduce((s, p) => s + (p.value > 0 ? p.value : 0), 0)
  if (!(total > 0)) return []
  let at = 0
  return points.map((p, i) => {
    const length = (Math.max(0, p.value) / total) * donutCircumference
    const slice = { length, offset: at, colour: donutPalette[i % donutPalette.length]!, point: p }
    at += length
    return slice
  })
}

// ---- progress ----

export function progressPercent(value: number | null, target: number): number {
  if (value === null || !(target > 0)) return 0
  return Math.min(100, Math.max(0, (value / target) * 100))
}

export const ringRadius = 20
export const ringCircumference = 2 * Math.PI * ringRadius
