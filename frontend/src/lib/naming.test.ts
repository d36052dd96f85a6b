import { describe, expect, it } from 'vitest'
import { duplicateName, nextUntitledName, splitNumberPrefix } from './naming'

describe('duplicateName', () => {
  it('duplicating Plan twice gives "Plan copy.md" then "Plan copy 2.md"', () => {
    const names = ['Plan.md']
    const first = duplicateName('Plan.md', names)
    names.push(first)
    const second = duplicateName('Plan.md', names)
    expect([first, second]).toEqual(['Plan copy.md', 'Plan copy 2.md'])
  })

  const cases: [string, string[], string][] = [
    ['Plan.md', ['Plan.md', 'Plan copy.md', 'Plan copy 2.md'], 'Plan copy 3.md'],
    ['Plan.md', ['Plan.md', 'Plan copy 2.md'], 'Plan copy.md'],
    ['notes.txt', ['notes.txt'], 'notes.txt copy'],
    ['README', ['README', 'README copy'], 'README copy 2'],
  ]
  it.each(cases)('%s among %j is %s', (name, taken, expected) => {
    expect(duplicateName(name, taken)).toBe(expected)
  })
})

describe('nextUntitledName', () => {
  const cases: [string[], string][] = [
    [[], 'Untitled.md'],
    [['Other.md'], 'Untitled.md'],
    [['Untitled.md'], 'Untitled 2.md'],
    [['Untitled.md', 'Untitled 2.md', 'Untitled 4.md'], 'Untitled 3.md'],
  ]
  it.each(cases)('with %j is %s', (taken, expected) => {
    expect(nextUntitledName(taken)).toBe(expected)
  })
})

describe('splitNumberPrefix', () => {
  const cases: [string, string, string][] = [
    ['01_Inbox', '01_', 'Inbox'],
    ['2024-plan.md', '2024-', 'plan.md'],
    ['12', '', '12'],
    ['Plan 2.md', '', 'Plan 2.md'],
  ]
  it.each(cases)('%s', (name, prefix, rest) => {
    expect(splitNumberPrefix(name)).toEqual({ prefix, rest })
  })
})
