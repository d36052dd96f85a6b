/**
 * The wizard's form as the back end's service spec, and the one widget the
 * wizard adds to an open dashboard for that spec.
 */
import type { DashboardServiceSpec } from '../../api/dashboards'
import { usableField } from '../rules'
import { freeWidgetId } from '../editor/ids'
import { spreadsheetId } from '../editor/spreadsheet'
import type { WidgetRecord } from '../editor/blocks'
import { webHostKey } from './webAddress'
import type { ServiceId } from './services'
import { feedPresets } from './feeds'

export type WebFormat = 'web.rss' | 'web.json' | 'web.csv'

export interface WizardForm {
  service: ServiceId
  title: string
  folder: string
  tag: string
  metricField: string
  clipTag: string
  clipFolder: string
  calendar: string
  calendarLabel: string
  taskList: string
  taskListLabel: string
  spreadsheet: string
  sheet: string
  columns: string
  kpiColumn: string
  reminderList: string
  webFormat: WebFormat
  url: string
  jsonPath: string
}

/** A fresh form: the notes service, the "clip" tag, the primary calendar and the first feed preset. */
export function defaultWizardForm(): WizardForm {
  return {
    service: 'vault.knowledge',
    title: '',
    folder: '',
    tag: '',
    metricField: '',
    clipTag: 'clip',
    clipFolder: '',
    calendar: 'primary',
    calendarLabel: '',
    taskList: '',
    taskListLabel: '',
    spreadsheet: '',
    sheet: '',
    columns: 'name, value',
    kpiColumn: '',
    reminderList: '',
    webFormat: 'web.rss',
    url: feedPresets[0]!.url,
    jsonPath: '',
  }
}

/** The columns text as valid field names; "name" and "value" when none remains. */
export function columnList(text: string): string[] {
  const names = text
    .split(',')
    .map((s) => s.trim())
    .filter((s) => s !== '' && usableField(s))
  return names.length ? names : ['name', 'value']
}

/** The spec to send, or the form message that stops the submit (with the field to focus). */
export function serviceSpec(f: WizardForm): { spec: DashboardServiceSpec } | { error: string; focus: 'spreadsheet' | 'url' } {
  const service = f.service === 'web' ? f.webFormat : f.service
  if (f.service === 'google.sheets' && !spreadsheetId(f.spreadsheet)) return { error: 'Enter a valid Google Sheets URL or workbook ID.', focus: 'spreadsheet' }
  if (f.service === 'web' && !webHostKey(f.url)) return { error: 'Enter a valid public https:// URL for the web source.', focus: 'url' }
  const columns = columnList(f.columns)
  return {
    spec: {
      service,
      title: f.title.trim(),
      calendar: f.calendar.trim() || 'primary',
      calendarLabel: f.calendarLabel,
      taskList: f.taskList.trim(),
      taskListLabel: f.taskListLabel,
      spreadsheet: f.spreadsheet.trim(),
      sheet: f.sheet.trim(),
      columns,
      labelField: columns[0]!,
      valueField: f.kpiColumn.trim(),
      reminderList: f.reminderList.trim(),
      url: f.url.trim(),
      jsonPath: f.jsonPath.trim(),
      queryFolder: f.service === 'web-clipper' ? f.clipFolder.trim() : f.folder.trim(),
      queryTag: f.service === 'web-clipper' ? f.clipTag.trim() || 'clip' : f.tag.trim(),
      metricField: f.metricField.trim(),
    },
  }
}

/** A query token: no control characters, quotes or backquotes, at most 80 characters, quoted when it has a space. */
export function queryToken(text: string): string {
  const t = text.replace(/[\u0000-\u001f\u007f"`]/g, '').slice(0, 80).trim()
  return t.includes(' ') ? `"${t}"` : t
}

export function vaultQuery(folder: string, tag: string): string {
  const parts: string[] = []
  const f = queryToken(folder)
  const t = queryToken(tag.replace(/^#/, ''))
  if (f) parts.push(`folder:${f}`)
  if (t) parts.push(`tag:${t}`)
  return parts.join(' ')
}

/** The widget the wizard adds to an open dashboard whose widget ids are `taken`. */
export function singleWidget(spec: DashboardServiceSpec, taken: string[]): WidgetRecord | null {
  const host = spec.url ? webHostKey(spec.url) : null
  const own = spec.title?.trim() ?? ''
  const make = (base: string, type: string, fallback: string, span: number, props: WidgetRecord, source: Record<string, unknown>): WidgetRecord => ({
    id: freeWidgetId(base, taken),
    type,
    title: own || fallback,
    span,
    rows: 2,
    ...props,
    source,
  })
  const columns = spec.columns?.length ? spec.columns : undefined
  switch (spec.service) {
    case 'google.calendar':
    case 'google.workspace':
      return make('calendar-agenda', 'agenda', spec.calendarLabel || "Today's calendar", 6, {}, { kind: 'google.calendar', calendar: spec.calendar || 'primary', range: 'today' })
    case 'google.tasks':
      return make('google-tasks', 'tasks', spec.taskListLabel || 'Google Tasks', 6, {}, { kind: 'google.tasks', ...(spec.taskList ? { list: spec.taskList } : {}), show: 'open', limit: 20 })
    case 'google.sheets':
      return make('google-sheet', 'table', spec.sheet || 'Google Sheet', 12, { columns: columns ?? ['name', 'value'] }, {
        kind: 'google.sheets',
        spreadsheetId: spreadsheetId(spec.spreadsheet ?? '') ?? '',
        ...(spec.sheet ? { sheet: spec.sheet } : {}),
        limit: 50,
      })
    case 'apple.reminders':
      return make('apple-reminders', 'tasks', spec.reminderList || 'Apple Reminders', 6, {}, { kind: 'apple.reminders', ...(spec.reminderList ? { list: spec.reminderList } : {}), limit: 20 })
    case 'web.rss':
      return make('web-feed', 'list', `Feed (${host})`, 6, { titleField: 'title', subtitleField: 'date' }, { kind: 'web.rss', url: spec.url, limit: 15 })
    case 'web.json':
    case 'web.csv':
      return make('web-data', 'table', `Live data (${host})`, 12, { columns: columns ?? ['title', 'value'] }, {
        kind: spec.service,
        url: spec.url,
        ...(spec.service === 'web.json' && spec.jsonPath ? { path: spec.jsonPath } : {}),
        limit: 50,
      })
    case 'vault.knowledge':
    case 'web-clipper': {
      const query = vaultQuery(spec.queryFolder ?? '', spec.queryTag ?? '')
      return make('vault-notes', 'list', 'Vault notes', 6, { titleField: 'title', subtitleField: 'date' }, { kind: 'vault.notes', ...(query ? { query } : {}), limit: 12 })
    }
    default:
      return null
  }
}
