import type { ReminderListMapping } from '../../api/icloud'

/**
 * An id the back end accepts (1 to 64 of A-Z, a-z, 0-9, "-", "_") for a new
 * mapping of this Reminders list, unlike every id already in use.
 */
export function newMappingId(listName: string, existing: readonly ReminderListMapping[]): string {
  const base =
    listName
      .normalize('NFKD')
      .replace(/[^A-Za-z0-9_-]+/g, '-')
      .replace(/-{2,}/g, '-')
      .replace(/^-+|-+$/g, '')
      .slice(0, 48)
      .toLowerCase() || 'list'
  const taken = new Set(existing.map((m) => m.id))
  if (!taken.has(base)) return base
  for (let n = 2; ; n++) {
    const id = `${base}-${n}`
    if (!taken.has(id)) return id
  }
}

/** The new mapping the form describes, or the reason it cannot be made. */
export function mappingFromForm(
  form: { list: string; target: 'vault_note' | 'google_tasks'; note: string; googleList: string },
  existing: readonly ReminderListMapping[],
): ReminderListMapping | string {
  if (!form.list) return 'Choose a Reminders list.'
  const id = newMappingId(form.list, existing)
  if (form.target === 'google_tasks') {
    const title = form.googleList.trim()
    if (!title) return 'Name the Google Tasks list.'
    return { id, appleListName: form.list, targetKind: 'google_tasks', googleListTitle: title, enabled: true }
  }
  const note = form.note.trim()
  if (!note) return 'Choose a checklist note.'
  return { id, appleListName: form.list, targetKind: 'vault_note', noteRelPath: note, enabled: true }
}
