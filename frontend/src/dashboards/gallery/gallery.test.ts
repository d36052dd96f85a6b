import { describe, expect, it } from 'vitest'
import type { DashboardConnectionInfo, DashboardTemplate } from '../../api/dashboards'
import {
  buildRequest,
  builtInIdeas,
  cleanDescription,
  connectionStatus,
  connectionTile,
  filterTemplates,
  ideas,
  serviceTag,
  subtitle,
  tabStep,
  templateIcon,
  tileTint,
  titleIcon,
  updatedText,
} from './gallery'

describe('dashboard tiles', () => {
  it.each([
    ['Weekly plan', 'calendar-range'],
    ['Morning review', 'sunrise'],
    ['DAILY DIGEST', 'sunrise'],
    ['Wind down', 'moon'],
    ['Service telemetry', 'activity'],
    ['Fitness log', 'flame'],
    ['Launch sprint', 'rocket'],
    ['Reading list', 'book-open'],
    ['Budget', 'wallet'],
    ['Focus', 'check-square'],
    ['Garden', 'bar-chart'],
    ['', 'bar-chart'],
  ])('%j gets the %s icon', (title, icon) => expect(titleIcon(title)).toBe(icon))

  it('tints the tiles by position, repeating', () => {
    expect([0, 1, 2, 3, 4, 5].map(tileTint)).toEqual(['green', 'blue', 'purple', 'orange', 'green', 'blue'])
  })

  it.each([
    [0, 'Your notes, tasks and connected services at a glance.'],
    [1, '1 dashboard · Your notes, tasks and connected services at a glance.'],
    [3, '3 dashboards · Your notes, tasks and connected services at a glance.'],
  ])('the subtitle of %i dashboards', (n, text) => expect(subtitle(n)).toBe(text))

  it('dates a tile by its modified time, nothing when it does not parse', () => {
    expect(updatedText('2026-03-03T10:00:00Z')).toBe('Updated Mar 3, 2026')
    expect(updatedText('yesterday')).toBe('')
    expect(updatedText('')).toBe('')
  })
})

const tpl = (id: string, title: string, description: string, category: string): DashboardTemplate => ({ id, title, description, widgets: 4, category })
const templates = [
  tpl('daily-digest', 'Daily digest', 'Today at a glance', 'knowledge'),
  tpl('google-workspace-today', 'Google Workspace today', 'Calendar and Tasks', 'service'),
  tpl('reading', 'Reading', 'Books and CLIPPED articles', 'knowledge'),
]

describe('templates', () => {
  it.each([
    ['all', '', ['daily-digest', 'google-workspace-today', 'reading']],
    ['knowledge', '', ['daily-digest', 'reading']],
    ['service', '', ['google-workspace-today']],
    ['all', 'clipped', ['reading']],
    ['all', '  TODAY ', ['daily-digest', 'google-workspace-today']],
    ['service', 'books', []],
  ] as const)('category %s, filter %j', (category, filter, ids) => {
    expect(filterTemplates(templates, category, filter).map((t) => t.id)).toEqual(ids)
  })

  it.each([
    ['daily-brief', 'sunrise'],
    ['knowledge-hub', 'notes'],
    ['tech-and-research-pulse', 'rss'],
    ['mine', 'bar-chart'],
    ['constructor', 'bar-chart'],
  ])('template %s gets the %s icon', (id, icon) => expect(templateIcon(id)).toBe(icon))

  it.each([
    ['vault.metrics', 'Metrics'],
    ['apple.reminders', 'Apple Reminders'],
    ['web.rss', 'RSS'],
    ['strava', 'strava'],
    ['__proto__', '__proto__'],
  ])('service %s is tagged %j', (id, tag) => expect(serviceTag(id)).toBe(tag))
})

describe('the assistant bar', () => {
  it.each([
    ['my week:\ncalendar,\ttasks', 'my week: calendar, tasks'],
    ['  spaced \r\n\n  out  ', 'spaced out'],
    ['run `make` and "ship"', "run 'make' and 'ship'"],
    ['a'.repeat(299) + '  b', 'a'.repeat(299) + ' '],
    ['x'.repeat(400), 'x'.repeat(300)],
  ])('cleans %j', (typed, clean) => expect(cleanDescription(typed)).toBe(clean))

  it('quotes the cleaned description in a request for the proposal tool', () => {
    const request = buildRequest('my "week"\nplan')
    expect(request).toContain(`"my 'week' plan"`)
    expect(request).toContain('propose_dashboard')
    expect(request).toMatch(/at most 8 widgets/)
    expect(request).toMatch(/never use emojis/)
    expect(request).not.toContain('\n')
  })
})

describe('new dashboards', () => {
  const conn = (id: string, connected: boolean, available = true, label = id): DashboardConnectionInfo => ({
    id,
    label,
    description: '',
    category: 'service',
    available,
    connected,
  })
  it.each([
    [conn('vault.knowledge', true), 'Ready'],
    [conn('google.calendar', true), 'Connected'],
    [conn('web-clipper', true), 'Connected'],
    [conn('apple.reminders', false, false), 'Unavailable'],
    [conn('web-clipper', false), 'Off'],
    [conn('web.rss', false), 'Off'],
    [conn('google.tasks', false), 'Set up'],
  ])('the live-data tile of %j reads %s', (c, status) => expect(connectionStatus(c)).toBe(status))

  it("shows a connection with the wizard's look, or its own label outside the wizard's list", () => {
    expect(connectionTile(conn('google.sheets', false, true, 'Sheets'))).toEqual({ icon: 'spreadsheet', tint: 'green', label: 'Google Sheets' })
    expect(connectionTile(conn('strava', false, true, 'Strava'))).toEqual({ icon: 'plug', tint: 'purple', label: 'Strava' })
  })

  it('offers the built-in ideas only when there are no suggestions', () => {
    expect(ideas([]).map((i) => i.title)).toEqual(['Build a habit tracker', 'Build a weekly review dashboard', 'Build a project status board'])
    expect(builtInIdeas.every((i) => i.prompt.includes('propose_dashboard'))).toBe(true)
    const mine = [{ id: 'x', title: 'Mine', description: '', icon: 'tag', prompt: 'p' }]
    expect(ideas(mine)).toBe(mine)
  })
})

describe('the switcher keys', () => {
  it.each([
    ['ArrowRight', 1, 3, 2],
    ['ArrowRight', 2, 3, 2],
    ['ArrowLeft', 1, 3, 0],
    ['ArrowLeft', 0, 3, 0],
    ['Home', 2, 3, 0],
    ['End', 0, 3, 2],
    ['Enter', 1, 3, null],
  ])('%s from %i of %i goes to %j', (key, from, count, to) => expect(tabStep(key, from, count)).toBe(to))
})
