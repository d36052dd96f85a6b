import { describe, expect, it } from 'vitest'
import {
  delta,
  deltaText,
  displayText,
  field,
  guardRows,
  readNumber,
  readThreshold,
  readTruth,
  reduce,
  thresholdBadge,
  tone,
  type Row,
} from './rules'

const rows = (...values: unknown[]): Row[] => guardRows(values.map((value) => ({ value })))

describe('row guard', () => {
  it('keeps usable flat fields and turns the rest into text or drops them', () => {
    const raw = JSON.parse('[{"__proto__": {"x": 1}, "constructor": 2, "bad name": 3, "ok": {"a": [1]}, "list": ["a", 2, null], "n": 4, "t": true, "z": null}, 7, null]')
    const [first, second, third] = guardRows(raw)
    expect({ ...first }).toEqual({ ok: '{"a":[1]}', list: ['a', '2', ''], n: 4, t: true, z: null })
    expect(Object.getPrototypeOf(first)).toBeNull()
    expect({ ...second }).toEqual({})
    expect({ ...third }).toEqual({})
  })

  it('gives no rows for anything but a list', () => {
    for (const value of [null, undefined, {}, 'rows', 3]) expect(guardRows(value)).toEqual([])
  })

  it('reads unusable or missing fields as null', () => {
    const [row] = guardRows([{ a: 1 }])
    expect(field(row, 'constructor')).toBeNull()
    expect(field(row, 'toString')).toBeNull()
    expect(field(row, 'a')).toBe(1)
  })
})

describe('readings', () => {
  it.each([
    [' 12.5 ', 12.5, 12.5, true],
    ['', null, null, false],
    ['  ', null, null, false],
    ['abc', null, null, false],
    [0, 0, 0, false],
    [3, 3, 3, true],
    [-1, -1, -1, false],
    [Infinity, null, null, false],
    [null, null, null, false],
    [true, null, null, true],
    ['Yes', null, null, true],
    [' done ', null, null, true],
    ['no', null, null, false],
    ['2', 2, 2, true],
    ['0', 0, 0, false],
  ])('%j reads as number %j, threshold %j, truth %j', (value, number, threshold, truth) => {
    expect(readNumber(value)).toBe(number)
    expect(readThreshold(value)).toBe(threshold)
    expect(readTruth(value)).toBe(truth)
  })

  it('shows values as text', () => {
    expect(displayText(null)).toBe('')
    expect(displayText(['a', 'b'])).toBe('a, b')
    expect(displayText(1234567)).toBe((1234567).toLocaleString())
    expect(displayText(1.23456)).toBe((1.23).toLocaleString())
    expect(displayText(false)).toBe('false')
  })
})

describe('reduce and delta', () => {
  it.each<[string, Row[], unknown, number | null]>([
    ['a note list counts its rows', guardRows([{ title: 'a' }, { title: 'b' }, { title: 'c' }]), undefined, 3],
    ['one row with a value', rows(7), undefined, 7],
    ['one row with a non-number', rows('x'), undefined, null],
    ['sum', rows(1, 2, 3, 4), 'sum', 10],
    ['avg', rows(1, 2, 3, 4), 'avg', 2.5],
    ['min', rows(3, 1, 2), 'min', 1],
    ['max', rows(3, 1, 2), 'max', 3],
    ['no reduce takes the last', rows(1, 2, 3, 4), undefined, 4],
    ['no rows', [], 'sum', null],
  ])('%s', (_name, input, how, want) => {
    expect(reduce(input, how)).toBe(want)
  })

  it.each<[number[], unknown, string | null]>([
    [[1, 2, 3, 4], 'sum', '+133%'],
    [[1, 2, 3, 4], 'last', '+33%'],
    [[1, 2, 3, 4], 'avg', '+133%'],
    [[1, 2, 3, 4, 5], 'sum', '+300%'],
    [[0, 5], 'last', '+5'],
    [[10, 8], undefined, '-20%'],
    [[4], 'sum', null],
  ])('%j with %s gives %s', (values, how, want) => {
    const d = delta(values, how)
    expect(d ? deltaText(d) : null).toBe(want)
  })
})

describe('tone and badges', () => {
  it.each<[number, number, number, boolean, string, string]>([
    [85, 80, 90, false, 'warn', 'Above 80'],
    [95, 80, 90, false, 'crit', 'Above 90'],
    [70, 80, 90, false, 'ok', ''],
    [15, 20, 10, true, 'warn', 'Below 20'],
    [5, 20, 10, true, 'crit', 'Below 10'],
    [25, 20, 10, true, 'ok', ''],
    [85, 90, 80, false, 'warn', 'Above 80'],
    [95, 90, 80, false, 'crit', 'Above 90'],
  ])('%d against warn %d crit %d (invert %s)', (value, warnAt, critAt, invert, want, badge) => {
    const r = tone(value, warnAt, critAt, invert)
    expect(r.tone).toBe(want)
    expect(thresholdBadge(r, invert)).toBe(badge)
  })

  it('is neutral without a value or thresholds; one threshold works alone', () => {
    expect(tone(null, 1, 2, false).tone).toBe('neutral')
    expect(tone(5, '', null, false).tone).toBe('neutral')
    expect(tone(5, 'abc', undefined, false).tone).toBe('neutral')
    expect(tone(95, null, 90, false).tone).toBe('crit')
    expect(tone(85, null, '90', false).tone).toBe('ok')
  })
})
