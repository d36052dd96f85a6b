import { describe, expect, it } from 'vitest'
import { foldersOf, resolveArgs, sectionsFor } from './catalog'

describe('settings sections by platform', () => {
  const cases: [string, string, string][] = [
    ['linux', 'Apple Reminders (Windows and Linux only)', 'Apple Reminders Sync (macOS only)'],
    ['windows', 'Apple Reminders (Windows and Linux only)', 'Apple Reminders Sync (macOS only)'],
    ['darwin', 'Apple Reminders Sync (macOS only)', 'Apple Reminders (Windows and Linux only)'],
  ]
  it.each(cases)('%s shows %s and hides %s', (platform, shown, hidden) => {
    const titles = sectionsFor(platform).map((s) => s.title)
    expect(titles).toContain(shown)
    expect(titles).not.toContain(hidden)
    expect(titles).toHaveLength(14)
  })
})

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
