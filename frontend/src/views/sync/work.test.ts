import { describe, expect, it } from 'vitest'
import { lastSyncLine, ruleToSave, syncCountsLine } from './work'

describe('work connectors', () => {
  it('reads counts and the last sync', () => {
    expect(syncCountsLine({ fetched: 3, created: 2, updated: 1 })).toBe('Fetched 3 · 2 created · 1 updated')
    expect(lastSyncLine('')).toBe('Not synced this session')
    expect(lastSyncLine('2026-03-05T14:07:09Z', (iso) => `at ${iso}`)).toBe('Last sync at 2026-03-05T14:07:09Z')
  })
  it('saves only the chosen destination', () => {
    const form = { sourceId: 'OPS', sourceLabel: 'Operations', note: 'Jira.md', list: 'Work' }
    expect(ruleToSave({ ...form, target: 'vault_note' })).toEqual({
      enabled: true, sourceId: 'OPS', sourceLabel: 'Operations', targetKind: 'vault_note', googleListTitle: '', noteRelPath: 'Jira.md',
    })
    expect(ruleToSave({ ...form, target: 'google_tasks' })).toMatchObject({ targetKind: 'google_tasks', googleListTitle: 'Work', noteRelPath: '' })
  })
})
