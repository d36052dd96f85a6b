import { describe, expect, it } from 'vitest'
import { canRunLanguage, isRunError } from './runnable'

describe('canRunLanguage', () => {
  const cases: [string, boolean][] = [
    ['python', true],
    ['  Python ', true],
    ['C++', true],
    ['r', true],
    ['sql', false],
    ['', false],
    ['mermaid', false],
  ]
  it.each(cases)('%j → %s', (lang, expected) => {
    expect(canRunLanguage(lang)).toBe(expected)
  })
})

describe('isRunError', () => {
  const cases: [string, boolean][] = [
    ['Compilation error: x.c:1', true],
    ['Execution not supported for cobol', true],
    ['Could not find python3', true],
    ['Failed to start', true],
    ['hello\n', false],
    ['Output: Failed to', false],
  ]
  it.each(cases)('%j → %s', (out, expected) => {
    expect(isRunError(out)).toBe(expected)
  })
})
