/**
 * The one way the UI writes dates and times: "Mar 3, 2026", "Mar 3, 2026,
 * 5:07 PM" and "5:07 PM"; in compact rows "Mar 3" for a day of the current
 * year. Inputs are a Date, milliseconds since the epoch, an RFC 3339 text or
 * a `YYYY-MM-DD` day (read on the local calendar, never as UTC midnight).
 * A text that is no date comes back as it was; a missing value gives ''.
 */

export type DateInput = Date | string | number | null | undefined

const locale = 'en-US'
const day = new Intl.DateTimeFormat(locale, { month: 'short', day: 'numeric', year: 'numeric' })
const dayInYear = new Intl.DateTimeFormat(locale, { month: 'short', day: 'numeric' })
const time = new Intl.DateTimeFormat(locale, { hour: 'numeric', minute: '2-digit' })
const dayOnly = /^\d{4}-\d{2}-\d{2}$/

/** Reads YYYY-MM-DD as the local midnight of that day; anything else gives null. */
export function parseDate(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text)
  if (!m) return null
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]))
  return d.getMonth() === Number(m[2]) - 1 ? d : null
}

/** The moment a value names, or null. */
export function toDate(value: DateInput): Date | null {
  if (value === null || value === undefined || value === '') return null
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : value
  if (typeof value === 'number') return Number.isFinite(value) ? new Date(value) : null
  const text = value.trim()
  if (dayOnly.test(text)) return parseDate(text)
  const d = new Date(text)
  return Number.isNaN(d.getTime()) ? null : d
}

function shown(value: DateInput, write: (d: Date) => string): string {
  const d = toDate(value)
  if (d) return write(d)
  return typeof value === 'string' ? value : ''
}

/** "Mar 3, 2026". */
export function formatDate(value: DateInput): string {
  return shown(value, (d) => day.format(d))
}

/** "Mar 3, 2026, 5:07 PM". */
export function formatDateTime(value: DateInput): string {
  return shown(value, (d) => `${day.format(d)}, ${time.format(d)}`)
}

/** "5:07 PM". */
export function formatTime(value: DateInput): string {
  return shown(value, (d) => time.format(d))
}

/** "Mar 3" for a day of `now`'s year, else "Mar 3, 2027": due dates in rows. */
export function formatDay(value: DateInput, now: Date = new Date()): string {
  return shown(value, (d) => (d.getFullYear() === now.getFullYear() ? dayInYear : day).format(d))
}
