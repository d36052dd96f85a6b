import { describe, expect, it } from 'vitest'
import type { ReminderListMapping } from '../../api/icloud'
import { mappingFromForm, newMappingId } from './reminderMappings'

const valid = /^[A-Za-z0-9_-]{1,64}$/
const used = (...ids: string[]): ReminderListMapping[] =>
  ids.map((id) => ({ id, appleListName: 'x', targetKind: 'vault_note', noteRelPath: 'x.md', enabled: true }))

describe('new reminder mappings', () => {
  it('makes ids the back end accepts, unlike the ones in use', () => {
    for (const [list, want] of [
      ['Groceries', 'groceries'],
      ['Things: to do / later', 'things-to-do-later'],
      ['Café list', 'cafe-list'],
      ['日本語', 'list'],
      ['x'.repeat(100), 'x'.repeat(48)],
    ] as const) {
      expect(newMappingId(list, [])).toBe(want)
      expect(newMappingId(list, [])).toMatch(valid)
    }
    expect(newMappingId('Groceries', used('groceries', 'groceries-2'))).toBe('groceries-3')
    expect(newMappingId('x'.repeat(100), used('x'.repeat(48)))).toMatch(valid)
  })

  it('pairs a list with a note or a Google Tasks list', () => {
    const base = { list: 'Groceries', note: ' Lists/Shop.md ', googleList: '' }
    expect(mappingFromForm({ ...base, target: 'vault_note' }, [])).toEqual({
      id: 'groceries', appleListName: 'Groceries', targetKind: 'vault_note', noteRelPath: 'Lists/Shop.md', enabled: true,
    })
    expect(mappingFromForm({ ...base, target: 'google_tasks', googleList: ' Shopping ' }, used('groceries'))).toEqual({
      id: 'groceries-2', appleListName: 'Groceries', targetKind: 'google_tasks', googleListTitle: 'Shopping', enabled: true,
    })
    expect(mappingFromForm({ ...base, target: 'google_tasks' }, [])).toBe('Name the Google Tasks list.')
    expect(mappingFromForm({ ...base, note: ' ', target: 'vault_note' }, [])).toBe('Choose a checklist note.')
    expect(mappingFromForm({ ...base, list: '', target: 'vault_note' }, [])).toBe('Choose a Reminders list.')
  })
})
