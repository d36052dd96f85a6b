import { describe, expect, it } from 'vitest'
import { extensionIdProblem } from './extension'

describe('unpacked extension id', () => {
  it.each([
    ['', ''],
    ['   ', ''],
    ['abcdefghijklmnopabcdefghijklmnop', ''],
    [' abcdefghijklmnopabcdefghijklmnop ', ''],
    ['abcdefghijklmnopabcdefghijklmno', 'An extension id is 32 lowercase letters.'],
    ['ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP', 'An extension id is 32 lowercase letters.'],
    ['abcdefghijklmnopabcdefghijklmno1', 'An extension id is 32 lowercase letters.'],
  ])('%j → %j', (id, problem) => expect(extensionIdProblem(id)).toBe(problem))
})
