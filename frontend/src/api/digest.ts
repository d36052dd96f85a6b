// The daily digest.
import { op } from './op'

export interface Digest {
  generatedAt: string
  date: string
  firstRun: boolean
  tasks: { title: string; listTitle: string; due: string; overdue: boolean }[] | null
  events: { summary: string; calendar: string; start: string; end: string; allDay: boolean }[] | null
  changedNotes: { path: string; name: string; modifiedAt: string }[] | null
  followUps: { path: string; name: string; student?: string; due: string; overdue: boolean; openTasks: number }[] | null
  aiBrief?: string
  sourceNotes: string[] | null
}

export const digestOperations = {
  /** The last saved digest; the empty record (lists null) when there is none. */
  DigestGet: op<[], Digest>(),
  DigestGenerate: op<[], Digest>(),
  /** The "_Daily" Doc the digest's text went into. */
  DigestExportToDailyDoc: op<[], { id: string; title: string; modifiedTime?: string; webViewLink?: string }>(),
}
