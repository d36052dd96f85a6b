/** The link picker's ordering: names beginning with the query, then names or paths containing it. */
export interface PickerNote {
  name: string
  path: string
}

export function pickNotes(query: string, notes: PickerNote[]): PickerNote[] {
  const q = query.trim().toLowerCase()
  const sorted = [...notes].sort((a, b) => a.name.localeCompare(b.name))
  if (!q) return sorted
  const starts = sorted.filter((n) => n.name.toLowerCase().startsWith(q))
  const contains = sorted.filter((n) => !n.name.toLowerCase().startsWith(q) && (n.name.toLowerCase().includes(q) || n.path.toLowerCase().includes(q)))
  return [...starts, ...contains]
}
