import { describe, expect, it } from 'vitest'
import { available, filterCommands, menuPosition, slashAIPlan, slashCommands, textBefore, type SlashAIPlan } from './slashCommands'
import { attachmentLink } from './inserts'
import { selectionActions } from './proofread'

describe('filterCommands', () => {
  const cases: [string, string[]][] = [
    ['tab', ['Table']],
    ['TONE', ['Professional Tone', 'Casual Tone']],
    ['link', ['Link', 'Note link']],
    ['zzz', []],
  ]
  it.each(cases)('%j', (query, labels) => {
    expect(filterCommands(query).map((c) => c.label)).toEqual(labels)
  })
})

describe('menuPosition', () => {
  const viewport = { width: 1000, height: 800 }
  const cases: [string, { left: number; top: number; bottom: number }, { left: number; top: number }][] = [
    ['room below', { left: 100, top: 100, bottom: 120 }, { left: 100, top: 124 }],
    ['near the bottom: above', { left: 100, top: 700, bottom: 720 }, { left: 100, top: 346 }],
    ['near the right edge', { left: 900, top: 100, bottom: 120 }, { left: 710, top: 124 }],
    ['no room either way', { left: 0, top: 300, bottom: 320 }, { left: 10, top: 10 }],
  ]
  it.each(cases)('%s', (_name, cursor, expected) => {
    expect(menuPosition(cursor, cursor.top === 300 ? { width: 1000, height: 500 } : viewport)).toEqual(expected)
  })
})

describe('attachmentLink', () => {
  const cases: [string, string][] = [
    ['report.pdf', '[report.pdf](attachments/report.pdf)'],
    ['my file (1).png', '[my file (1).png](attachments/my%20file%20%281%29.png)'],
    ['naïve#1.txt', '[naïve#1.txt](attachments/na%C3%AFve%231.txt)'],
  ]
  it.each(cases)('%j', (name, expected) => {
    expect(attachmentLink(name)).toBe(expected)
  })
})

describe('the AI commands', () => {
  const ai = slashCommands.filter((c) => c.group === 'AI')

  it('are all available, under the writing assistant ids, the selection menu\'s among them', () => {
    expect(ai.map((c) => c.ai)).toEqual(['continue', 'rephrase', 'expand', 'shorten', 'professional', 'format-document', 'casual', 'fix-spelling', 'summary', 'tl-dr'])
    expect(ai.every(available)).toBe(true)
    expect(selectionActions.every(([id]) => ai.some((c) => c.ai === id))).toBe(true)
  })

  // "/query" was typed on the line after the paragraph and taken out at 17.
  const text = 'Plant the beans.\n'
  const rewrite: SlashAIPlan = { kind: 'suggest', input: 'Plant the beans.', from: 0, to: 16, original: 'Plant the beans.', prefix: '' }
  const inserted = (prefix: string): SlashAIPlan => ({ kind: 'suggest', input: 'Plant the beans.', from: 17, to: 17, original: '', prefix })
  const cases: [string, SlashAIPlan][] = [
    ['continue', inserted('\n')],
    ['rephrase', rewrite],
    ['expand', rewrite],
    ['shorten', rewrite],
    ['professional', rewrite],
    ['format-document', { kind: 'format' }],
    ['casual', rewrite],
    ['fix-spelling', rewrite],
    ['summary', inserted('')],
    ['tl-dr', inserted('')],
  ]
  it.each(cases)('%s', (id, plan) => {
    expect(slashAIPlan(id, text, text.length)).toEqual(plan)
  })

  it('Continue Writing starts after a blank line, where there is text before it', () => {
    const prefix = (before: string) => (slashAIPlan('continue', before, before.length) as { prefix: string }).prefix
    expect([prefix(''), prefix('Plant.\n'), prefix('Plant.\n\n'), prefix('Plant.\n  ')]).toEqual(['', '\n', '', '\n'])
  })
})

describe('textBefore', () => {
  const cases: [string, number, number, string][] = [
    ['one two three', 13, 9, 'two three'],
    ['one two three', 13, 7, 'three'], // the cut word "two" is left out
    ['one two three', 13, 6, 'three'],
    ['abcdefgh', 8, 4, ''], // one long word: nothing whole fits
    ['  Plant.\n  ', 11, 100, 'Plant.'],
    ['  \n', 3, 100, ''],
  ]
  it.each(cases)('%j up to %d, at most %d', (text, at, limit, expected) => {
    const got = textBefore(text, at, limit)
    expect(got.text).toBe(expected)
    expect(text.slice(got.from, got.to)).toBe(expected)
  })
})
