/** The services the live data wizard offers, and how each one's state reads as a badge. */
import type { DashboardConnectionInfo } from '../../api/dashboards'
import type { Tint } from '../catalogue'

export type ServiceId =
  | 'vault.knowledge'
  | 'web-clipper'
  | 'google.workspace'
  | 'google.calendar'
  | 'google.tasks'
  | 'google.sheets'
  | 'apple.reminders'
  | 'web'

export interface Service {
  id: ServiceId
  label: string
  short: string
  placeholder: string
  icon: string
  tint: Tint
}

export const services: readonly Service[] = [
  { id: 'vault.knowledge', label: 'Your notes', short: 'Notes, tags, checklists & metrics', placeholder: 'Knowledge hub', icon: 'notes', tint: 'green' },
  { id: 'web-clipper', label: 'Web Clipper', short: 'Saved articles & #clip notes', placeholder: 'Web Clipper reading room', icon: 'scissors', tint: 'orange' },
  { id: 'google.workspace', label: 'Google Workspace', short: 'Calendar agenda + Tasks together', placeholder: 'Google Calendar and Tasks', icon: 'layers', tint: 'blue' },
  { id: 'google.calendar', label: 'Google Calendar', short: 'Events & schedule from a calendar', placeholder: 'Google Calendar', icon: 'calendar', tint: 'blue' },
  { id: 'google.tasks', label: 'Google Tasks', short: 'Open & due tasks from a list', placeholder: 'Google Tasks', icon: 'list-todo', tint: 'blue' },
  { id: 'google.sheets', label: 'Google Sheets', short: 'Live tables & KPI charts', placeholder: 'Google Sheet', icon: 'spreadsheet', tint: 'green' },
  { id: 'apple.reminders', label: 'Apple Reminders', short: 'Local macOS Reminders lists', placeholder: 'Apple Reminders', icon: 'bell', tint: 'orange' },
  { id: 'web', label: 'Web feeds', short: 'News feeds, JSON APIs & CSV files', placeholder: 'Web feed', icon: 'rss', tint: 'purple' },
]

/** An id from outside (a connection tile, a menu) as a wizard service. */
export function serviceFor(id: string | undefined | null): ServiceId {
  if (!id) return 'vault.knowledge'
  if (id === 'web' || /^web\.[a-z0-9-]+$/.test(id)) return 'web'
  return services.some((s) => s.id === id) ? (id as ServiceId) : 'vault.knowledge'
}

/** The icon, tint and label of a connection tile; an id outside the table shows the plug, purple. */
export function connectionLook(id: string): { icon: string; tint: Tint; label: string } {
  const s = services.find((x) => x.id === id) ?? (id.startsWith('web') ? services.find((x) => x.id === 'web') : undefined)
  return s ? { icon: s.icon, tint: s.tint, label: s.label } : { icon: 'plug', tint: 'purple', label: id }
}

export function isGoogle(id: ServiceId): boolean {
  return id === 'google.workspace' || id === 'google.calendar' || id === 'google.tasks' || id === 'google.sheets'
}

/** What the wizard knows of the services' states when it draws their badges. */
export interface ServiceStates {
  connections: DashboardConnectionInfo[]
  /** The integration switches once loaded; null before. */
  clipperOn: boolean | null
  webSourcesOn: boolean | null
  googleConnected: boolean
  remindersPaused: boolean
}

export function connection(states: ServiceStates, id: string): DashboardConnectionInfo | undefined {
  return states.connections.find((c) => c.id === id)
}

/** Apple Reminders cannot work without a Reminders client (never on Linux). */
export function remindersUnavailable(states: ServiceStates): boolean {
  return connection(states, 'apple.reminders')?.available === false
}

export function webSourcesOn(states: ServiceStates): boolean {
  if (states.webSourcesOn !== null) return states.webSourcesOn
  return connection(states, 'web.rss')?.connected ?? true
}

export function clipperOn(states: ServiceStates): boolean {
  return states.clipperOn === true || connection(states, 'web-clipper')?.connected === true
}

export function googleConnected(states: ServiceStates): boolean {
  return states.googleConnected || connection(states, 'google.calendar')?.connected === true
}

export function statusBadge(id: ServiceId, states: ServiceStates): string {
  switch (id) {
    case 'vault.knowledge':
      return 'Ready'
    case 'web-clipper':
      return clipperOn(states) ? 'Enabled' : 'Off'
    case 'apple.reminders':
      if (remindersUnavailable(states)) return 'Unavailable'
      return states.remindersPaused ? 'Permission' : 'Ready'
    case 'web':
      return webSourcesOn(states) ? 'Enabled' : 'Off'
    default:
      return googleConnected(states) ? 'Connected' : 'Connect'
  }
}
