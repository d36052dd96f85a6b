import { describe, expect, it } from 'vitest'
import { newPassphraseProblem, passphraseLength } from './passphrase'

describe('new passphrase', () => {
  it.each([
    ['', 'passphrase is required'],
    ['   \u3000\t', 'passphrase is required'],
    ['123456789', 'passphrase must be at least 10 characters'],
    ['1234567890', ''],
    // surrounding spaces count
    [' 12345678 ', ''],
    // code points, not UTF-16 units: nine emoji are 18 units but 9 characters
    ['😀'.repeat(9), 'passphrase must be at least 10 characters'],
    ['😀'.repeat(10), ''],
    ['ééééééééé', 'passphrase must be at least 10 characters'],
  ])('%j → %j', (p, problem) => {
    expect(newPassphraseProblem(p, p)).toBe(problem)
  })

  it('counts code points', () => {
    expect(passphraseLength('a😀b')).toBe(3)
  })

  it('must differ from the current one and match its confirmation', () => {
    expect(newPassphraseProblem('correct horse', 'correct horse', 'correct horse')).toBe('the new passphrase must be different from the current one')
    expect(newPassphraseProblem('correct horse', 'correct house', 'old passphrase')).toBe("Passphrases didn't match -- try again")
    expect(newPassphraseProblem('correct horse', 'correct horse', 'old passphrase')).toBe('')
  })
})
