/** The id rule: a free widget id from a base text (a type name, a title) and the ids already taken. */

export const widgetIdPattern = /^[a-z0-9-]{1,40}$/

export function freeWidgetId(baseText: string, taken: Iterable<string>): string {
  const used = new Set(taken)
  const base =
    baseText
      .toLowerCase()
      .replace(/[^a-z0-9-]+/g, '-')
      .replace(/^-+|-+$/g, '')
      .slice(0, 40) || 'widget'
  if (!used.has(base)) return base
  for (let n = 2; n <= 999; n++) {
    const suffix = `-${n}`
    const id = base.slice(0, 40 - suffix.length) + suffix
    if (!used.has(id)) return id
  }
  return base
}
