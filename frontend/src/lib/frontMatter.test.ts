import { describe, expect, it } from 'vitest'
import { frontMatterEntries, splitFrontMatter } from './frontMatter'

describe('splitFrontMatter', () => {
  const cases: [string, string, { block: string; body: string } | null][] = [
    ['a plain block', '---\ntitle: A\n---\nBody\n', { block: 'title: A\n', body: 'Body\n' }],
    ['blank lines first, CR LF', '\n\r\n---\r\ntitle: A\r\n---\r\nBody', { block: 'title: A\r\n', body: 'Body' }],
    ['closing line last', '---\na: 1\n---', { block: 'a: 1\n', body: '' }],
    ['trailing blanks on the closing line', '---\na: 1\n---  \nB', { block: 'a: 1\n', body: 'B' }],
    ['an indented closing line does not close', '---\na: 1\n ---\nB\n', null],
    ['no closing line', '---\na: 1\n', null],
    ['a rule later in the note', 'Text\n---\nMore\n---\n', null],
    ['a byte-order mark', '\uFEFF---\na: 1\n---\n', null],
  ]
  it.each(cases)('%s', (_n, text, want) => expect(splitFrontMatter(text)).toEqual(want))
})

describe('frontMatterEntries', () => {
  it('reads scalars, both list forms, nested values and comments', () => {
    const block = [
      'title: "Release: notes"  # shown',
      'tags: [a, "b c"]',
      'aliases:',
      '  - one',
      '  - two',
      '# a comment line',
      'author:',
      '  name: Ann',
      'empty:',
      'url: https://example.org/#x',
      '',
    ].join('\n')
    expect(frontMatterEntries(block)).toEqual([
      { key: 'title', value: 'Release: notes', items: [], raw: '' },
      { key: 'tags', value: '', items: ['a', 'b c'], raw: '' },
      { key: 'aliases', value: '', items: ['one', 'two'], raw: '' },
      { key: 'author', value: '', items: [], raw: 'name: Ann' },
      { key: 'empty', value: '', items: [], raw: '' },
      { key: 'url', value: 'https://example.org/#x', items: [], raw: '' },
    ])
  })
  it('gives nothing for a block that holds only a list', () => expect(frontMatterEntries('- a\n- b\n')).toEqual([]))
})
