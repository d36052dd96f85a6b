import { describe, expect, it } from 'vitest'
import { webHostKey } from './webAddress'
import { columnList, defaultWizardForm, serviceSpec, singleWidget, vaultQuery, type WizardForm } from './spec'
import { serviceFor, statusBadge, type ServiceId, type ServiceStates } from './services'
import { feedPresets } from './feeds'
import type { DashboardConnectionInfo } from '../../api/dashboards'

describe('initial service', () => {
  it.each<[string | undefined, ServiceId]>([
    ['web.json', 'web'],
    ['web.rss', 'web'],
    ['web', 'web'],
    ['web.JSON', 'vault.knowledge'],
    ['google.tasks', 'google.tasks'],
    ['dropbox', 'vault.knowledge'],
    [undefined, 'vault.knowledge'],
  ])('%s selects %s', (id, want) => {
    expect(serviceFor(id)).toBe(want)
  })
})

describe('web address check', () => {
  it.each<[string, string | null]>([
    ['https://example.com/feed', 'example.com'],
    ['https://Example.COM./feed', 'example.com'],
    ['https://example.com:443/x', 'example.com'],
    ['https://example.com:8443/x', 'example.com:8443'],
    ['https://[2001:db8::1]/x', '[2001:db8::1]'],
    ['http://example.com/', null],
    ['example.com', null],
    ['https://localhost/', null],
    ['https://api.localhost/', null],
    ['https://printer.local/', null],
    ['https://127.0.0.1/', null],
    ['https://10.1.2.3/', null],
    ['https://172.16.0.1/', null],
    ['https://172.31.255.1/', null],
    ['https://172.32.0.1/', '172.32.0.1'],
    ['https://192.168.1.1/', null],
    ['https://169.254.169.254/', null],
    ['https://0.0.0.0/', null],
    ['https://[::1]/', null],
    ['https://[fe80::1]/', null],
    ['https://[fd00::1]/', null],
  ])('%s → %s', (url, want) => {
    expect(webHostKey(url)).toBe(want)
  })
})

const form = (more: Partial<WizardForm> = {}): WizardForm => ({ ...defaultWizardForm(), ...more })

describe('service spec', () => {
  it('sends the trimmed choices of each service', () => {
    expect(serviceSpec(form({ title: ' Hub ', folder: ' Projects ', tag: '#work', metricField: ' mood ' }))).toEqual({
      spec: {
        service: 'vault.knowledge',
        title: 'Hub',
        calendar: 'primary',
        calendarLabel: '',
        taskList: '',
        taskListLabel: '',
        spreadsheet: '',
        sheet: '',
        columns: ['name', 'value'],
        labelField: 'name',
        valueField: '',
        reminderList: '',
        url: feedPresets[0]!.url,
        jsonPath: '',
        queryFolder: 'Projects',
        queryTag: '#work',
        metricField: 'mood',
      },
    })
    const clip = serviceSpec(form({ service: 'web-clipper', clipTag: ' ', clipFolder: ' Clips ', tag: 'ignored' }))
    expect(clip).toMatchObject({ spec: { service: 'web-clipper', queryTag: 'clip', queryFolder: 'Clips' } })
    expect(serviceSpec(form({ service: 'google.calendar', calendar: ' ', calendarLabel: 'Work' }))).toMatchObject({ spec: { calendar: 'primary', calendarLabel: 'Work' } })
    expect(serviceSpec(form({ service: 'web', webFormat: 'web.json', url: ' https://api.example.com/x ', jsonPath: ' data.items ' }))).toMatchObject({
      spec: { service: 'web.json', url: 'https://api.example.com/x', jsonPath: 'data.items' },
    })
    const sheet = serviceSpec(form({ service: 'google.sheets', spreadsheet: ' https://docs.google.com/spreadsheets/d/abc/edit ', columns: 'region, sales, bad name', kpiColumn: ' sales ' }))
    expect(sheet).toMatchObject({ spec: { spreadsheet: 'https://docs.google.com/spreadsheets/d/abc/edit', columns: ['region', 'sales'], labelField: 'region', valueField: 'sales' } })
  })

  it('stops on a bad sheet or web address', () => {
    expect(serviceSpec(form({ service: 'google.sheets', spreadsheet: 'http://docs.google.com/spreadsheets/d/abc' }))).toEqual({ error: 'Enter a valid Google Sheets URL or workbook ID.', focus: 'spreadsheet' })
    expect(serviceSpec(form({ service: 'web', url: 'https://10.0.0.1/feed' }))).toEqual({ error: 'Enter a valid public https:// URL for the web source.', focus: 'url' })
  })

  it('sends name and value for a columns text of only invalid names', () => {
    expect(columnList('__proto__, bad name, ,')).toEqual(['name', 'value'])
  })
})

describe('single widget', () => {
  const spec = (more: Partial<WizardForm>) => {
    const r = serviceSpec(form(more))
    if (!('spec' in r)) throw new Error(r.error)
    return r.spec
  }
  it.each<[string, Partial<WizardForm>, string[], Record<string, unknown>]>([
    ['tasks beside google-tasks', { service: 'google.tasks', taskList: 'L1', taskListLabel: 'Errands' }, ['google-tasks'],
      { id: 'google-tasks-2', type: 'tasks', title: 'Errands', span: 6, rows: 2, source: { kind: 'google.tasks', list: 'L1', show: 'open', limit: 20 } }],
    ['calendar', { service: 'google.workspace', title: 'Mine' }, [],
      { id: 'calendar-agenda', type: 'agenda', title: 'Mine', span: 6, rows: 2, source: { kind: 'google.calendar', calendar: 'primary', range: 'today' } }],
    ['sheet', { service: 'google.sheets', spreadsheet: 'https://docs.google.com/spreadsheets/d/abc/edit', sheet: 'Q1' }, [],
      { id: 'google-sheet', type: 'table', title: 'Q1', span: 12, rows: 2, columns: ['name', 'value'], source: { kind: 'google.sheets', spreadsheetId: 'abc', sheet: 'Q1', limit: 50 } }],
    ['reminders', { service: 'apple.reminders' }, [],
      { id: 'apple-reminders', type: 'tasks', title: 'Apple Reminders', span: 6, rows: 2, source: { kind: 'apple.reminders', limit: 20 } }],
    ['feed', { service: 'web', url: 'https://news.example.com:8443/rss' }, [],
      { id: 'web-feed', type: 'list', title: 'Feed (news.example.com:8443)', span: 6, rows: 2, titleField: 'title', subtitleField: 'date', source: { kind: 'web.rss', url: 'https://news.example.com:8443/rss', limit: 15 } }],
    ['json', { service: 'web', webFormat: 'web.json', url: 'https://api.example.com/x', jsonPath: 'data', columns: '' }, [],
      { id: 'web-data', type: 'table', title: 'Live data (api.example.com)', span: 12, rows: 2, columns: ['name', 'value'], source: { kind: 'web.json', url: 'https://api.example.com/x', path: 'data', limit: 50 } }],
    ['csv', { service: 'web', webFormat: 'web.csv', url: 'https://x.example.com/a.csv', jsonPath: 'ignored' }, [],
      { id: 'web-data', type: 'table', title: 'Live data (x.example.com)', span: 12, rows: 2, columns: ['name', 'value'], source: { kind: 'web.csv', url: 'https://x.example.com/a.csv', limit: 50 } }],
    ['notes', { folder: 'My Projects', tag: '#wo"rk' }, [],
      { id: 'vault-notes', type: 'list', title: 'Vault notes', span: 6, rows: 2, titleField: 'title', subtitleField: 'date', source: { kind: 'vault.notes', query: 'folder:"My Projects" tag:work', limit: 12 } }],
  ])('%s', (_name, more, taken, want) => {
    expect(singleWidget(spec(more), taken)).toEqual(want)
  })

  it('builds the vault query from clean tokens', () => {
    expect(vaultQuery('', '')).toBe('')
    expect(vaultQuery(` ${'a'.repeat(90)}`, '')).toBe(`folder:${'a'.repeat(79)}`)
  })
})

describe('status badges', () => {
  const row = (id: string, available: boolean, connected: boolean): DashboardConnectionInfo => ({ id, label: id, description: '', category: '', available, connected })
  const states = (more: Partial<ServiceStates> = {}): ServiceStates => ({ connections: [], clipperOn: null, webSourcesOn: null, googleConnected: false, remindersPaused: false, ...more })
  it.each<[ServiceId, Partial<ServiceStates>, string]>([
    ['vault.knowledge', {}, 'Ready'],
    ['web-clipper', {}, 'Off'],
    ['web-clipper', { clipperOn: true }, 'Enabled'],
    ['web-clipper', { connections: [row('web-clipper', true, true)] }, 'Enabled'],
    ['apple.reminders', {}, 'Ready'],
    ['apple.reminders', { remindersPaused: true }, 'Permission'],
    ['apple.reminders', { connections: [row('apple.reminders', false, false)] }, 'Unavailable'],
    ['web', {}, 'Enabled'],
    ['web', { connections: [row('web.rss', true, false)] }, 'Off'],
    ['web', { connections: [row('web.rss', true, false)], webSourcesOn: true }, 'Enabled'],
    ['web', { webSourcesOn: false }, 'Off'],
    ['google.sheets', {}, 'Connect'],
    ['google.tasks', { googleConnected: true }, 'Connected'],
    ['google.workspace', { connections: [row('google.calendar', true, true)] }, 'Connected'],
  ])('%s with %j reads %s', (id, more, want) => {
    expect(statusBadge(id, states(more))).toBe(want)
  })
})
