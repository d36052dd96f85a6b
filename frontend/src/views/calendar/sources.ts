// The calendar and task calls of the connected provider: iCloud when the
// docs provider is iCloud, Google otherwise. Every view of this family goes
// through here, so a result reads the same whichever service gave it.
import { App, GoogleAPI } from '../../api/client'
import type { GoogleTask, ICloudReminder } from '../../api/operations'
import { editedICloud, fromGoogle, fromICloud, toGoogle, toICloud, type EventDraft, type SourceEvent } from './events'

export type Provider = 'google' | 'icloud'

export function providerFor(docsProvider: string): Provider {
  return docsProvider === 'icloud' ? 'icloud' : 'google'
}

export const connectLabel: Record<Provider, string> = {
  google: 'Connect Google Account',
  icloud: 'Connect iCloud Account',
}

export async function isConnected(p: Provider): Promise<boolean> {
  return p === 'icloud' ? App.ICloudStatus().then((v) => v === true) : GoogleAPI.GoogleAuthStatus()
}

export interface CalendarInfo {
  id: string
  name: string
  color: string
  primary: boolean
}

const palette = ['#2F6FEB', '#1E8E3E', '#B26B00', '#9334E6', '#C5221F', '#0B8043']

export async function listCalendars(p: Provider): Promise<CalendarInfo[]> {
  if (p === 'icloud') {
    const list = await App.ICloudListCalendars()
    return list.map((c, i) => ({ id: c.path, name: c.name || 'Calendar', color: palette[i % palette.length]!, primary: i === 0 }))
  }
  const list = await GoogleAPI.GoogleCalendarListCalendars()
  return list.map((c, i) => ({ id: c.id, name: c.summary || c.id, color: c.backgroundColor || palette[i % palette.length]!, primary: !!c.primary }))
}

/** The events of the given calendars between two points; one failing calendar fails the whole listing. */
export async function listEvents(p: Provider, calendarIds: readonly string[], from: Date, to: Date): Promise<SourceEvent[]> {
  const lists = await Promise.all(
    calendarIds.map(async (id) => {
      if (p === 'icloud') return (await App.ICloudListEvents(id, from.toISOString(), to.toISOString())).map((e) => fromICloud(e, id))
      const found = await GoogleAPI.GoogleCalendarListEvents(id, from.toISOString(), to.toISOString())
      return found.map((e) => fromGoogle(e, id))
    }),
  )
  return lists.flat().filter((e): e is SourceEvent => e !== null)
}

export async function createEvent(p: Provider, calendarId: string, draft: EventDraft, times: { start: Date; end: Date }): Promise<void> {
  if (p === 'icloud') await App.ICloudCreateEvent(calendarId, toICloud(draft, times))
  else await GoogleAPI.GoogleCalendarCreateEvent(calendarId, toGoogle(draft, times))
}

/** Whether the event details can edit the event: iCloud events are edited through the account. */
export function canEdit(e: SourceEvent): boolean {
  return !!e.icloud
}

/** Writes the form's edits (`before`: the form as it was opened) over the event, conditional on its ETag. */
export async function updateEvent(e: SourceEvent, before: EventDraft, draft: EventDraft, times: { start: Date; end: Date }): Promise<void> {
  if (!e.icloud) throw new Error('This event cannot be edited here')
  await App.ICloudUpdateEvent(editedICloud(e.icloud, before, draft, times))
}

export async function deleteEvent(e: SourceEvent): Promise<void> {
  if (e.icloud) await App.ICloudDeleteEvent(e.icloud.path)
  else await GoogleAPI.GoogleCalendarDeleteEvent(e.calendarId, e.id)
}

/** One task or reminder, with what completing it needs. */
export interface TaskItem {
  id: string
  listId: string
  title: string
  due: string
  done: boolean
  link: string
  google?: GoogleTask
  icloud?: ICloudReminder
}

export interface TaskList {
  id: string
  title: string
}

export async function listTaskLists(p: Provider): Promise<TaskList[]> {
  if (p === 'icloud') return (await App.ICloudListReminderLists()).map((l) => ({ id: l.path, title: l.name || 'Reminders' }))
  return ((await GoogleAPI.GoogleTasksListLists()) ?? []).map((l) => ({ id: l.id, title: l.title }))
}

function dueDay(text: string | undefined): string {
  return text && /^\d{4}-\d{2}-\d{2}/.test(text) ? text.slice(0, 10) : ''
}

export async function listTasks(p: Provider, listId: string): Promise<TaskItem[]> {
  if (p === 'icloud') {
    return (await App.ICloudListReminders(listId)).map((r) => ({ id: r.uid || r.path, listId, title: r.title, due: dueDay(r.due), done: r.completed, link: '', icloud: r }))
  }
  const found = (await GoogleAPI.GoogleTasksListTasks(listId)) as GoogleTask[] | null
  return (found ?? []).map((t) => ({
    id: t.id ?? '',
    listId,
    title: t.title,
    due: dueDay(t.due),
    done: t.status === 'completed',
    link: t.webViewLink ?? '',
    google: t,
  }))
}

export async function addTask(p: Provider, listId: string, title: string): Promise<void> {
  if (p === 'icloud') await App.ICloudCreateReminder(listId, { path: '', uid: '', title, completed: false })
  else await GoogleAPI.GoogleTasksCreateTask(listId, { title })
}

export async function completeTask(t: TaskItem): Promise<void> {
  if (t.icloud) await App.ICloudCompleteReminder(t.icloud)
  else await GoogleAPI.GoogleTasksCompleteTask(t.listId, t.id)
}

/** Open tasks first, by due date (undated last), then title. */
export function sortTasks(tasks: readonly TaskItem[]): TaskItem[] {
  return [...tasks].sort(
    (a, b) => Number(a.done) - Number(b.done) || (a.due || '9999').localeCompare(b.due || '9999') || a.title.localeCompare(b.title),
  )
}
