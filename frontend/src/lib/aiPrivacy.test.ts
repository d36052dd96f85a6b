import { describe, expect, it } from 'vitest'
import table from '../../../internal/vault/testdata/ai_exclusion_cases.json'
import { isExcludedFromAI } from './aiPrivacy'

// The back end's test reads the same table (internal/vault/permissions_test.cpp):
// the UI must never send a note the back end would withhold, nor the reverse.

describe('isExcludedFromAI', () => {
  const vault = '/home/u/notes'
  it.each(table.cases.map((c) => [c.name, c] as const))('%s', (_, c) => {
    const note = { path: `${vault}/${c.path}`, content: c.content, encrypted: false }
    expect(isExcludedFromAI(note, vault, { aiExcludedFolders: c.folders, aiExcludedTags: c.tags })).toBe(c.excluded)
  })

  it('withholds encrypted notes and every note when the settings cannot be read', () => {
    const note = { path: `${vault}/a.md`, content: 'x', encrypted: false }
    expect(isExcludedFromAI({ ...note, encrypted: true }, vault, { aiExcludedFolders: [], aiExcludedTags: [] })).toBe(true)
    expect(isExcludedFromAI(note, vault, null)).toBe(true)
  })
})
