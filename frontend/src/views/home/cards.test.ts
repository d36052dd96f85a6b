import { beforeEach, describe, expect, it } from 'vitest'
import { docText, homeKeys, noteExcerpt, readHidden, readPinned, readScratch, readScratchColor, scratchKey, writeHidden, writeScratch } from './cards'

beforeEach(() => localStorage.clear())

describe('pinned-note excerpt', () => {
  const cases: [string, string, string][] = [
    ['front matter and heading', '---\ntags: [a]\npinned: true\n---\n# Plan\n\nBody text', 'Plan Body text'],
    ['note links with and without label', 'See [[Garden plan|the garden]] and [[Budget]].', 'See the garden and Budget.'],
    ['links, images and bare addresses', 'Read [the docs](https://x.org/a) ![pic](a.png) at https://x.org now', 'Read the docs at now'],
    ['emphasis, code and strike', '**bold** *it* _it2_ ~~gone~~ `code` snake_case_name', 'bold it it2 gone code snake_case_name'],
    ['lists, tasks and quotes', '- [ ] buy milk\n- [x] done\n1. first\n> quoted', 'buy milk done first quoted'],
    ['html and tables', '<b>hi</b>\n\n| a | b |\n| --- | --- |\n| 1 | 2 |', 'hi a b 1 2'],
    ['fenced code keeps its text', '```js\nlet x = 1\n```\nafter', 'let x = 1 after'],
  ]
  it.each(cases)('removes %s', (_name, input, out) => {
    expect(noteExcerpt(input)).toBe(out)
  })

  it('keeps the first 160 characters, counting a character outside the BMP as one', () => {
    const text = '😀'.repeat(100) + 'a'.repeat(100)
    const ex = noteExcerpt(text)
    expect(Array.from(ex)).toHaveLength(160)
    expect(ex.startsWith('😀'.repeat(100) + 'a')).toBe(true)
    expect(noteExcerpt('short')).toBe('short')
  })
})

describe('Google Doc excerpt text', () => {
  it('keeps run texts of paragraphs and table cells, without link targets', () => {
    const text = docText([
      { style: 'HEADING_1', runs: [{ text: 'Plan' }] },
      { runs: [{ text: 'See ' }, { text: 'brief', link: 'https://x.org' }, { image: {} }] },
      { kind: 'table', rows: [[{ paragraphs: [{ runs: [{ text: 'a' }] }] }, { paragraphs: [{ runs: [{ text: 'b' }] }, { runs: [{ text: 'c' }] }] }]] },
    ])
    expect(text).toBe('Plan\nSee brief\na b c')
  })
})

describe('home card visibility', () => {
  it('reads known ids once, in card order, and a reset removes the key', () => {
    localStorage.setItem(homeKeys.hidden, JSON.stringify(['tags', 'bogus', 'recent', 'tags', 3]))
    expect(readHidden()).toEqual(['recent', 'tags'])
    expect(writeHidden(['calendar', 'scratch'])).toEqual(['scratch', 'calendar'])
    expect(JSON.parse(localStorage.getItem(homeKeys.hidden)!)).toEqual(['scratch', 'calendar'])
    writeHidden([])
    expect(localStorage.getItem(homeKeys.hidden)).toBeNull()
  })
  it.each([['not json'], ['{"a":1}'], ['null']])('treats %s as nothing hidden', (raw) => {
    localStorage.setItem(homeKeys.hidden, raw)
    expect(readHidden()).toEqual([])
  })
})

describe('scratch pad and pin', () => {
  it('keeps one text per vault under its own key', () => {
    writeScratch('/a', 'alpha')
    writeScratch('/b', 'beta')
    expect([readScratch('/a'), readScratch('/b'), readScratch('/c')]).toEqual(['alpha', 'beta', ''])
    expect(localStorage.getItem('zariva-scratch-pad:/a')).toBe('alpha')
    writeScratch('/a', '')
    expect(localStorage.getItem(scratchKey('/a'))).toBeNull()
    writeScratch('', 'lost')
    expect(localStorage.length).toBe(1)
  })
  it.each([[null, 'yellow'], ['blue', 'blue'], ['mauve', 'yellow']])('colour %s reads as %s', (stored, colour) => {
    if (stored) localStorage.setItem(homeKeys.scratchColor, stored)
    expect(readScratchColor()).toBe(colour)
  })
  it('shows a vault pin only in its vault and ignores malformed pins', () => {
    localStorage.setItem(homeKeys.pinned, JSON.stringify({ kind: 'local', path: '/a/x.md', name: 'x', vault: '/a' }))
    expect(readPinned('/a')?.name).toBe('x')
    expect(readPinned('/b')).toBeNull()
    localStorage.setItem(homeKeys.pinned, JSON.stringify({ kind: 'gdoc', id: 'D1', name: 'Doc' }))
    expect(readPinned('/b')).toEqual({ kind: 'gdoc', id: 'D1', name: 'Doc' })
    localStorage.setItem(homeKeys.pinned, JSON.stringify({ kind: 'local', name: 'x' }))
    expect(readPinned('/a')).toBeNull()
  })
})
