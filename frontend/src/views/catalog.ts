// What each view beyond the note workspace shows and which operations fill
// it. A panel calls its operation once when the view mounts; a failed call
// shows the back end's text unchanged.
import type { ViewId } from '../lib/views'

export type Account = 'google' | ''

export interface Panel {
  title: string
  object: 'App' | 'GoogleAPI'
  op: string
  args?: unknown[]
  /** Shown when the call succeeds with nothing in it. */
  empty: string
  /** Lists only the visible folders of a listing. */
  folders?: boolean
  /** A missing folder means nothing to list rather than a failure. */
  missingIsEmpty?: boolean
  /** The panel needs this account connected; otherwise it offers to connect. */
  account?: Account
}

export interface ViewSpec {
  title: string
  intro: string
  panels: Panel[]
}

/** Stands for the open vault's folder in panel arguments. */
export const vaultToken = '{vault}'

export function resolveArgs(args: unknown[] | undefined, vault: string): unknown[] {
  return (args ?? []).map((a) => (typeof a === 'string' && a.startsWith(vaultToken) ? vault + a.slice(vaultToken.length) : a))
}

// Today in the local zone, as the RFC 3339 start and end of the day.
const today = (): [string, string] => {
  const start = new Date()
  start.setHours(0, 0, 0, 0)
  const end = new Date(start)
  end.setDate(start.getDate() + 1)
  return [start.toISOString(), end.toISOString()]
}

export const viewCatalog: Partial<Record<ViewId, ViewSpec>> = {
  home: {
    title: 'Home',
    intro: 'Pick up where you left off. Everything stays on this computer.',
    panels: [
      { title: 'Pinned note', object: 'App', op: 'GetPinnedNotes', empty: 'No pinned note yet.' },
      { title: 'Tags', object: 'App', op: 'ListTags', empty: 'No tags yet.' },
      { title: 'My tasks', object: 'GoogleAPI', op: 'GoogleTasksListTasks', args: ['@default'], empty: 'No tasks.', account: 'google' },
      { title: 'Calendar', object: 'GoogleAPI', op: 'GoogleCalendarListEvents', args: ['primary', ...today()], empty: 'Nothing on today.', account: 'google' },
    ],
  },
  tasks: {
    title: 'Tasks',
    intro: 'Your Google Tasks in one list.',
    panels: [{ title: 'My tasks', object: 'GoogleAPI', op: 'GoogleTasksListTasks', args: ['@default'], empty: 'No tasks.', account: 'google' }],
  },
  calendar: {
    title: 'Calendar',
    intro: 'Day, week and month views of your connected calendars.',
    panels: [{ title: 'Events', object: 'GoogleAPI', op: 'GoogleCalendarListEvents', args: ['primary', ...today()], empty: 'No events.', account: 'google' }],
  },
  digest: {
    title: 'Daily Digest',
    intro: 'Every source is off until you turn it on',
    panels: [{ title: 'Today', object: 'App', op: 'DigestGet', empty: 'No digest yet. Generate one now.' }],
  },
  dashboards: {
    title: 'Dashboards',
    intro: 'Dashboard notes of this vault.',
    panels: [{ title: 'Dashboards', object: 'App', op: 'DashboardsList', empty: 'No dashboards yet.' }],
  },
  meeting: {
    title: 'Meeting',
    intro: 'Notes, recording and a summary for one calendar meeting.',
    panels: [{ title: 'Summary', object: 'App', op: 'AIMeetingInsights', args: ['', ''], empty: 'No meeting selected.' }],
  },
  shared: {
    title: 'Shared with me',
    intro: 'Google Docs other people shared with you.',
    panels: [{ title: 'Shared documents', object: 'GoogleAPI', op: 'GoogleDocsListSharedWithMe', empty: 'Nothing shared with you yet.', account: 'google' }],
  },
}

/** A short line for each item of a result, for lists in the panels. */
export function describeItem(item: unknown): string {
  if (typeof item === 'string') return item
  if (item && typeof item === 'object') {
    const o = item as Record<string, unknown>
    const name = o.title ?? o.name ?? o.tag ?? o.summary ?? o.path
    const count = typeof o.count === 'number' ? ` (${o.count})` : ''
    if (typeof name === 'string') return name + count
  }
  return JSON.stringify(item)
}

/** The visible folders of a listing result. */
export function foldersOf(result: unknown): unknown[] {
  if (!Array.isArray(result)) return []
  return result.filter((e) => e && typeof e === 'object' && (e as { isDir?: boolean }).isDir && !String((e as { name?: string }).name).startsWith('.'))
}
