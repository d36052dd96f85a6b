import { describe, expect, it } from 'vitest'
import { emptyProfile, initials, parseProfile, profileText, showableAvatar } from './profile'

describe('profile text', () => {
  it.each([
    ['', emptyProfile],
    ['not json', emptyProfile],
    ['[1,2]', emptyProfile],
    ['null', emptyProfile],
    ['{"fullName":"Ada Lovelace","email":"ada@example.org","jobTitle":7}', { ...emptyProfile, fullName: 'Ada Lovelace', email: 'ada@example.org' }],
  ])('%j reads as %j', (text, profile) => expect(parseProfile(text)).toEqual(profile))

  it('saves trimmed fields and reads them back', () => {
    const p = { fullName: ' Ada ', email: 'ada@example.org ', jobTitle: '', company: 'Engines', avatar: '' }
    expect(parseProfile(profileText(p))).toEqual({ ...p, fullName: 'Ada', email: 'ada@example.org' })
  })

  it.each([
    ['Ada Lovelace', '', 'AL'],
    ['Ada King Lovelace', '', 'AL'],
    ['ada', '', 'A'],
    ['', 'zoe@example.org', 'Z'],
    ['', '', '?'],
    ['Émile Zola', '', 'ÉZ'],
  ])('initials of %j / %j are %j', (fullName, email, letters) => expect(initials({ fullName, email })).toBe(letters))

  it.each([
    ['https://example.org/a.png', true],
    ['data:image/png;base64,iVBOR', true],
    ['http://example.org/a.png', false],
    ['data:text/html;base64,PGI+', false],
    ['javascript:alert(1)', false],
  ])('avatar %j shows: %s', (src, ok) => expect(showableAvatar(src)).toBe(ok))
})
