import { describe, expect, it } from 'vitest'
import { lineChanges, splitSections } from './docSections'

describe('splitSections', () => {
  it('keeps lines whole and gives the text back', () => {
    const text = 'one\ntwo\nthree\nfour'
    const sections = splitSections(text, 9)
    expect(sections).toEqual(['one\ntwo\n', 'three\n', 'four'])
    expect(sections.join('')).toBe(text)
  })

  it('cuts a long line after a sentence end, else at a blank', () => {
    expect(splitSections('Aa bb. Cc dd ee.', 10)).toEqual(['Aa bb. ', 'Cc dd ee.'])
    expect(splitSections('aaaa bbbb cccc', 10)).toEqual(['aaaa bbbb ', 'cccc'])
    expect(splitSections('x'.repeat(25), 10)).toEqual(['x'.repeat(10), 'x'.repeat(10), 'x'.repeat(5)])
    expect(splitSections('', 10)).toEqual([])
  })
})

describe('lineChanges', () => {
  it('reports changed lines with their offsets', () => {
    const before = 'Title\nTeh cat\nsame\nold end'
    const after = 'Title\nThe cat\nsame\nnew end\nextra'
    expect(lineChanges(before, after, 100)).toEqual([
      { from: 106, to: 114, original: 'Teh cat\n', replacement: 'The cat\n' },
      { from: 119, to: 126, original: 'old end', replacement: 'new end\nextra' },
    ])
    expect(lineChanges('a\nb\n', 'a\nb\n')).toEqual([])
  })
})
