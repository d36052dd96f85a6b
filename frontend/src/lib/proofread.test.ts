import { describe, expect, it } from 'vitest'
import type { ProofreadFinding } from '../api/operations'
import { applyFinding, isErrorReply, liveFindings } from './proofread'

const f = (quote: string, suggestion: string, severity: ProofreadFinding['severity'] = 'medium'): ProofreadFinding => ({ quote, issue: 'x', suggestion, severity })

describe('proofreading', () => {
  it.each([
    ['the first occurrence', 'teh cat and teh dog', f('teh', 'the'), 'the cat and teh dog'],
    ['a quote that is gone', 'the cat', f('teh', 'the'), null],
    ['an empty quote', 'the cat', f('', 'x'), null],
    ['a suggestion that removes text', 'very very good', f('very very', 'very'), 'very good'],
  ])('applies %s', (_n, text, finding, want) => expect(applyFinding(text, finding)).toBe(want))

  it('keeps the findings that still apply, most severe first', () => {
    const list = [f('a', 'A', 'low'), f('gone', 'x', 'high'), f('b', 'B', 'high'), f('c', 'C', 'medium')]
    expect(liveFindings('a b c', list).map((x) => x.quote)).toEqual(['b', 'c', 'a'])
  })

  it('reads replies that report an error', () => {
    expect([isErrorReply('Error: no model'), isErrorReply('Fine. Error: later')]).toEqual([true, false])
  })
})
