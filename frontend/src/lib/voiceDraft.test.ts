import { describe, expect, test } from 'vitest'
import { draftInput, draftTitle } from './voiceDraft'

describe('drafting a document from a prompt', () => {
  test('the prompt carries the chosen context', () => {
    expect(draftInput(' Plan the party ', { driveFiles: [], vaultNotes: [] })).toBe('Plan the party')
    expect(draftInput('Plan', { driveFiles: ['Budget'], vaultNotes: ['Guests', 'Food'] })).toBe(
      'Plan\n\nRelated Google Drive files:\n- Budget\n\nRelated notes of the vault:\n- Guests\n- Food',
    )
  })

  test.each([
    ['\n# **Party plan**\n\nText', 'prompt', 'Party plan'],
    ['Just a line\nmore', 'prompt', 'Just a line'],
    ['', 'Write about the garden', 'Write about the garden'],
    ['', '   ', 'Untitled document'],
    ['x'.repeat(100), '', `${'x'.repeat(80)}…`],
  ])('title of %j', (draft, prompt, title) => {
    expect(draftTitle(draft, prompt)).toBe(title)
  })
})
