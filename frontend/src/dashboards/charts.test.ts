import { describe, expect, it } from 'vitest'
import { guardRows } from './rules'
import {
  areaPolygon,
  barLayout,
  chartPoints,
  donutCircumference,
  donutSlices,
  gaugeArc,
  gaugeFraction,
  gaugeMarker,
  gaugeScale,
  linePoints,
  scaleTop,
  segmentColour,
  segmentName,
  stackColumns,
  stackSummary,
  stackTicks,
  stackTop,
  statSparkline,
  thinPoints,
  thresholdY,
  tickStep,
  type ChartOptions,
} from './charts'

const opts = (variant: ChartOptions['variant'], more: Partial<ChartOptions> = {}): ChartOptions => ({ variant, xField: 'key', yField: 'value', unit: '', ...more })

describe('stat sparkline', () => {
  it('places points in 200 × 52 and marks the last, the high and the low', () => {
    const s = statSparkline(guardRows([{ value: 2, date: 'a' }, { value: 8, date: 'b' }, { value: 5 }, { value: 'x' }, { value: 4, key: 'k' }]), 'h')!
    expect(s.points.map((p) => [p.x, p.y, p.label])).toEqual([
      [0, 44, 'a'],
      [66.7, 8, 'b'],
      [133.3, 26, '#3'],
      [200, 32, 'k'],
    ])
    expect(s.markers).toEqual([
      { index: 3, kind: 'last', title: 'k: 4 h' },
      { index: 1, kind: 'high', title: 'High · b: 8 h' },
      { index: 0, kind: 'low', title: 'Low · a: 2 h' },
    ])
  })

  it('draws flat values at mid-height with only the last marker, and nothing below two points', () => {
    const s = statSparkline(guardRows([{ value: 3 }, { value: 3 }, { value: 3 }]), '')!
    expect(s.points.map((p) => p.y)).toEqual([26, 26, 26])
    expect(s.markers.map((m) => m.kind)).toEqual(['last'])
    expect(statSparkline(guardRows([{ value: 3 }]), '')).toBeNull()
  })
})

describe('gauge', () => {
  it('repairs a max not above min and clamps the fill', () => {
    const scale = gaugeScale(20, 10)
    expect(scale).toEqual({ min: 20, max: 120 })
    expect(gaugeFraction(500, scale)).toBe(1)
    expect(gaugeFraction(null, scale)).toBe(0)
    expect(gaugeFraction(70, scale)).toBe(0.5)
  })

  it('sweeps 240° clockwise from 210° with the large-arc flag past 180°', () => {
    expect(gaugeArc(1)).toMatchObject({ start: { x: 28.43, y: 86 }, end: { x: 111.57, y: 86 }, largeArc: 1 })
    expect(gaugeArc(0.5)).toMatchObject({ end: { x: 70, y: 14 }, largeArc: 0 })
    expect(gaugeArc(0.8).largeArc).toBe(1)
    expect(gaugeArc(0.75).largeArc).toBe(0)
  })

  it('draws a marker only inside min..max', () => {
    const scale = gaugeScale(0, 100)
    expect(gaugeMarker(50, scale)).toEqual({ x: 70, y: 7 })
    expect(gaugeMarker(150, scale)).toBeNull()
    expect(gaugeMarker(-1, scale)).toBeNull()
    expect(gaugeMarker(null, scale)).toBeNull()
  })
})

describe('charts', () => {
  it('labels points by xField, then key, date, title or position, and skips rows without a value', () => {
    const rows = guardRows([{ day: 'd1', value: 1 }, { key: 'k', y: '2' }, { date: '2026-01-02', value: 3 }, { title: 't', value: 4 }, { value: 5 }, { other: 1 }])
    const points = chartPoints(rows, opts('line', { xField: 'day', yField: 'y', unit: 'kg' }))
    expect(points.map((p) => [p.label, p.value, p.text])).toEqual([
      ['d1', 1, '1 kg'],
      ['k', 2, '2 kg'],
      ['2026-01-02', 3, '3 kg'],
      ['t', 4, '4 kg'],
      ['5', 5, '5 kg'],
    ])
  })

  it('keeps 60 of 61 points with the first and the last', () => {
    const rows = guardRows(Array.from({ length: 61 }, (_, i) => ({ key: `p${i}`, value: i })))
    const thinned = thinPoints(chartPoints(rows, opts('line')), 'line', '')
    expect(thinned).toHaveLength(60)
    expect(thinned[0]!.label).toBe('p0')
    expect(thinned[59]!.label).toBe('p60')
  })

  it('folds a donut of 10 slices into the 7 largest and "Other"', () => {
    const rows = guardRows(Array.from({ length: 10 }, (_, i) => ({ key: `s${i}`, value: i + 1 })))
    const thinned = thinPoints(chartPoints(rows, opts('donut')), 'donut', '')
    expect(thinned.map((p) => p.label)).toEqual(['s9', 's8', 's7', 's6', 's5', 's4', 's3', 'Other'])
    expect(thinned[7]!.value).toBe(1 + 2 + 3)
  })

  it('lays bars out by the formulas', () => {
    expect(barLayout([10, 5, 0], 10, 5)).toEqual([
      { x: 8, y: 10, width: 72, height: 80, breach: true },
      { x: 84, y: 50, width: 72, height: 40, breach: true },
      { x: 160, y: 88, width: 72, height: 2, breach: false },
    ])
    expect(barLayout(new Array(60).fill(1), 1, null)[0]!.width).toBe(4)
  })

  it('places line points and the area polygon', () => {
    const pts = linePoints([0, 5, 10], 10, 240)
    expect(pts).toEqual([
      { x: 12, y: 88 },
      { x: 120, y: 50 },
      { x: 228, y: 12 },
    ])
    expect(areaPolygon(pts, 240)).toBe('12,88 12,88 120,50 228,12 228,88')
    const single = linePoints([5], 10, 240)
    expect(single).toEqual([{ x: 120, y: 50 }])
    expect(areaPolygon(single, 240)).toBe('12,88 12,50 228,50 228,88')
  })

  it('raises the scale to a threshold and draws its line per variant', () => {
    const points = chartPoints(guardRows([{ value: 4 }, { value: 8 }]), opts('bar'))
    expect(scaleTop(points, 10)).toBe(10)
    expect(scaleTop(points, -3)).toBe(8)
    expect(scaleTop([], null)).toBe(1)
    expect(thresholdY(5, 10, 'bar')).toBe(50)
    expect(thresholdY(5, 10, 'line')).toBe(50)
    expect(thresholdY(2.5, 10, 'area')).toBe(69)
    expect(thresholdY(20, 10, 'bar')).toBe(10)
    expect(thresholdY(-1, 10, 'bar')).toBeNull()
    expect(thresholdY(5, 10, 'sparkline')).toBeNull()
  })
})

describe('stacked bars', () => {
  it.each<[number, string, number]>([
    [9, 'h', 4],
    [3, 'h', 1],
    [30, 'h', 12],
    [100, 'h', 24],
    [100, '', 50],
    [7.56, 'min', 5],
    [0.5, '', 0.2],
  ])('top %d unit %s steps by %d', (top, unit, step) => {
    expect(tickStep(top, unit)).toBeCloseTo(step)
  })

  it('ticks from 0 to the top, labelled without a space', () => {
    const top = stackTop(chartPoints(guardRows([{ value: 7 }, { value: 8 }]), opts('stacked-bar')), 8)
    expect(top).toBeCloseTo(8.64)
    expect(stackTicks(top, 'h')).toEqual([
      { value: 0, top: 100, label: '0h' },
      { value: 4, top: 53.7, label: '4h' },
      { value: 8, top: 7.4, label: '8h' },
    ])
  })

  it('splits columns into their stages and titles them', () => {
    const rows = guardRows([
      { date: '2026-03-02', sleep_hours: 8, sleep_deep_min: 60, sleep_rem_min: 90, sleep_in_bed_min: 500 },
      { date: '2026-03-03' },
      { date: '2026-03-04', sleep_hours: 6, today: true },
    ])
    const points = chartPoints(rows, opts('stacked-bar', { yField: 'sleep_hours', unit: 'h' }))
    const top = stackTop(points, null)
    const cols = stackColumns(points, top, ['sleep_deep_min', 'sleep_rem_min'])
    expect(cols.map((c) => [c.left, c.width])).toEqual([
      [6.33, 20.67],
      [39.67, 20.67],
      [73, 20.67],
    ])
    expect(cols[0]!.segments.map((s) => [s.colour, Math.round(s.height * 100) / 100])).toEqual([
      ['#4338ca', 37.04],
      ['#0ea5e9', 55.56],
    ])
    expect(cols[0]!.title).toBe('8 h (Deep 60 min, REM 90 min)')
    expect(cols[1]).toMatchObject({ height: 0, title: 'No data', neutral: false })
    expect(cols[2]).toMatchObject({ neutral: true, title: '6 h (no stage data)', today: true })
    expect(cols.map((c) => c.label)).toEqual(['M', 'T', 'W'])
    expect(stackSummary(points, 'sleep_hours')).toBe('Last: 2026-03-04 · 6 h')
    expect(stackSummary(points.slice(0, 1), 'sleep_hours')).toBe('Last: 2026-03-02 · 8 h · 96% efficiency')
  })

  it('titles columns of sleep hours alone with no stage data', () => {
    const points = chartPoints(guardRows([{ sleep_hours: 7 }, { sleep_hours: 6.5 }]), opts('stacked-bar', { yField: 'sleep_hours', unit: 'h' }))
    const cols = stackColumns(points, stackTop(points, null), [])
    expect(cols.every((c) => c.neutral && c.title.endsWith(' (no stage data)'))).toBe(true)
  })

  it('shows every ⌈n ÷ 8⌉-th day of the month on long date ranges', () => {
    const rows = guardRows(Array.from({ length: 20 }, (_, i) => ({ date: `2026-05-${String(i + 1).padStart(2, '0')}`, value: 1 })))
    const points = chartPoints(rows, opts('stacked-bar'))
    const labels = stackColumns(points, stackTop(points, null), []).map((c) => c.label)
    expect(labels.filter(Boolean)).toEqual(['2', '5', '8', '11', '14', '17', '20'])
  })

  it.each([
    ['sleep_deep_min', 'Deep', '#4338ca'],
    ['rem_min', 'REM', '#0ea5e9'],
    ['sleep_core_h', 'Core', '#93c5fd'],
    ['awake_min', 'Awake', '#f43f5e'],
    ['active_kcal', 'Active', '#f97316'],
  ])('%s is named %s in %s', (name, label, colour) => {
    expect(segmentName(name)).toBe(label)
    expect(segmentColour(name, 4)).toBe(colour)
  })
})

describe('donut', () => {
  it('gives each slice its share of the circle, one after the other', () => {
    const points = chartPoints(guardRows([{ value: 1 }, { value: 3 }, { value: -2 }]), opts('donut'))
    const slices = donutSlices(points)
    const c = donutCircumference
    expect(slices.map((s) => [s.length / c, s.offset / c, s.colour])).toEqual([
      [0.25, 0, '#16a34a'],
      [0.75, 0.25, '#0ea5e9'],
      [0, 1, '#f59e0b'],
    ])
    expect(donutSlices(chartPoints(guardRows([{ value: 0 }]), opts('donut')))).toEqual([])
  })
})
