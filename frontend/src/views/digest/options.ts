// The digest's sources and schedule, kept in the AI settings record: read
// from its JSON text and written back into it without touching other keys.

export interface DigestOptions {
  digestSourceCalendar: boolean
  digestSourceTasks: boolean
  digestSourceNotes: boolean
  digestAiBrief: boolean
  digestAutoExport: boolean
  /** "" (off), "daily" or "weekly" */
  digestCadence: '' | 'daily' | 'weekly'
  digestHour: number
  digestMinute: number
  /** 0 Sunday to 6 Saturday */
  digestWeekday: number
}

const flags = ['digestSourceCalendar', 'digestSourceTasks', 'digestSourceNotes', 'digestAiBrief', 'digestAutoExport'] as const

function whole(v: unknown, max: number): number {
  return typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= max ? v : 0
}

function record(json: string): Record<string, unknown> {
  try {
    const v: unknown = JSON.parse(json || '{}')
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {}
  } catch {
    return {}
  }
}

export function readDigestOptions(configJson: string): DigestOptions {
  const c = record(configJson)
  const cadence = c.digestCadence === 'daily' || c.digestCadence === 'weekly' ? c.digestCadence : ''
  const out = { digestCadence: cadence, digestHour: whole(c.digestHour, 23), digestMinute: whole(c.digestMinute, 59), digestWeekday: whole(c.digestWeekday, 6) } as DigestOptions
  for (const f of flags) out[f] = c[f] === true
  return out
}

/** The settings text with the digest keys replaced and every other key kept. */
export function writeDigestOptions(configJson: string, o: DigestOptions): string {
  return JSON.stringify({ ...record(configJson), ...o })
}

export function anySourceOn(o: DigestOptions): boolean {
  return o.digestSourceCalendar || o.digestSourceTasks || o.digestSourceNotes
}

/** "HH:MM" for a time field, and back; a text that is no time gives null. */
export function timeText(o: DigestOptions): string {
  return `${String(o.digestHour).padStart(2, '0')}:${String(o.digestMinute).padStart(2, '0')}`
}

export function parseTime(text: string): { digestHour: number; digestMinute: number } | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text.trim())
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59) return null
  return { digestHour: Number(m[1]), digestMinute: Number(m[2]) }
}
