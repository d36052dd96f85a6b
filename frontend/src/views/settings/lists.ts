/** Comma-separated lists of the settings page's text fields. */

export function parseList(text: string): string[] {
  return text
    .split(',')
    .map((s) => s.trim())
    .filter(Boolean)
}

export function listText(list: readonly string[] | null | undefined): string {
  return (list ?? []).join(', ')
}
