import { describe, expect, it } from 'vitest'
import { foldersOf, resolveArgs } from './catalog'

describe('panel arguments and listings', () => {
  it('puts the vault folder in place of its token only', () => {
    expect(resolveArgs(['{vault}/Templates', '{vault}', 'x{vault}', 3], '/v')).toEqual(['/v/Templates', '/v', 'x{vault}', 3])
  })
  it('keeps visible folders of a listing', () => {
    const entries = [{ name: '.hidden', isDir: true }, { name: 'a.md', isDir: false }, { name: 'Work', isDir: true }]
    expect(foldersOf(entries)).toEqual([{ name: 'Work', isDir: true }])
    expect(foldersOf(null)).toEqual([])
  })
})
