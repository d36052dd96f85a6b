import { describe, expect, it } from 'vitest'
import { slashQuery } from './slash'

describe('slashQuery', () => {
  const cases: [string, string | null][] = [
    ['/', ''],
    ['/tab', 'tab'],
    ['   /code', 'code'],
    ['\t/', ''],
    ['text /', null],
    ['/two words', null],
    ['/done ', null],
    ['https://x', null],
    ['', null],
  ]
  it.each(cases)('%j gives %j', (before, expected) => {
    expect(slashQuery(before)).toBe(expected)
  })
})
