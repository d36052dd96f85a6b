import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { guardRows, localDate, shortDate, type DashboardWidget } from '../rules'
import CardFrame from '../page/CardFrame.vue'
import { cardsOf } from '../page/model'
import type { DashboardResolveResult } from '../../api/dashboards'
import { cards } from './index'
import { buttonNamed, mountCard, settle, type Mounted } from './mount.testing'
import { catalogue } from '../catalogue'

// A dashboard with every widget type, and its rows, as DashboardResolve answers them.
const resolved = {
  dashboard: {
    title: 'Everything',
    columns: 12,
    refreshSeconds: 0,
    widgets: [
      { id: 'notes', type: 'text', span: 12, rows: 1, props: { markdown: '# Hi\nline one\nline two https://example.com' } },
      { id: 'open', type: 'stat', title: 'Open tasks', span: 3, rows: 1, source: { kind: 'vault.checklist', show: 'open' }, props: { delta: true, sparkline: true, warnAt: 10 } },
      { id: 'done-pct', type: 'gauge', span: 3, rows: 1, source: { kind: 'vault.metrics', metric: 'checklist_completion_pct' }, props: { unit: '%', warnAt: 50, critAt: 80 } },
      { id: 'edits', type: 'chart', span: 6, rows: 1, source: { kind: 'vault.metrics', metric: 'notes_modified_daily', range: '14d' }, props: { chart: 'bar', showLegend: true, showGrid: true, threshold: 3 } },
      { id: 'recent', type: 'list', span: 6, rows: 2, source: { kind: 'vault.notes', limit: 10 } },
      { id: 'people', type: 'table', span: 6, rows: 2, source: { kind: 'vault.notes', limit: 20 }, props: { columns: ['title', 'value', '__proto__'] } },
      { id: 'todo', type: 'checklist', span: 6, rows: 2, source: { kind: 'vault.checklist', show: 'items', limit: 20 } },
      { id: 'gtasks', type: 'tasks', span: 6, rows: 2, source: { kind: 'google.tasks', show: 'open', limit: 20 } },
      { id: 'walks', type: 'habit', span: 6, rows: 1, source: { kind: 'health.daily', range: '7d' }, props: { goals: { steps: 8000 } } },
      { id: 'reading', type: 'progress', span: 3, rows: 1, source: { kind: 'vault.checklist', show: 'done' }, props: { target: 20, unit: 'books', style: 'ring' } },
      { id: 'launch', type: 'countdown', span: 3, rows: 1, props: { date: '2030-01-01' } },
      { id: 'focus', type: 'timer', span: 3, rows: 1, props: { work: 25, break: 5 } },
      { id: 'today', type: 'agenda', span: 6, rows: 2, source: { kind: 'agenda.today' } },
      { id: 'intentions', type: 'intentions', span: 6, rows: 1, source: { kind: 'daily.note', section: 'intentions' } },
      { id: 'scratch', type: 'scratchpad', span: 6, rows: 1, source: { kind: 'daily.note', section: 'scratchpad' } },
      { id: 'links', type: 'links', span: 3, rows: 1, props: { links: [{ label: 'Site', url: 'https://example.com' }, { label: 'Home', note: 'Home.md' }] } },
      { id: 'logo', type: 'image', span: 3, rows: 1, props: { path: 'logo.png', alt: 'Logo' } },
    ] as DashboardWidget[],
  },
  widgets: [
    { id: 'notes', rows: [] },
    { id: 'open', rows: [{ key: '2026-01-01', value: 3 }, { key: '2026-01-02', value: 12 }] },
    { id: 'done-pct', rows: [{ value: 62.5, done: 5, total: 8 }] },
    { id: 'edits', rows: [{ key: '2026-01-01', value: 2 }, { key: '2026-01-02', value: 5 }, { key: '2026-01-03', value: 0 }] },
    { id: 'recent', rows: [{ title: 'Plan', path: 'Plan.md', date: '2026-01-02' }, { key: 'k', value: 4 }] },
    { id: 'people', rows: [{ title: 'Ada', value: 3 }] },
    {
      id: 'todo',
      rows: [
        { text: 'Write', done: false, path: 'Plan.md', title: 'Plan', hash: 'a'.repeat(64), line: 4, raw: '- [ ] Write', due: '2026-01-05' },
        { text: 'Read', done: true, path: 'Plan.md', title: 'Plan', hash: 'a'.repeat(64), line: 5, raw: '- [x] Read' },
      ],
    },
    { id: 'gtasks', rows: [{ title: 'Call', done: false, due: '2026-01-05' }], remote: true },
    { id: 'walks', rows: [{ date: '2026-01-01', steps: 9000 }, { date: '2026-01-02', steps: 4000, today: true }] },
    { id: 'reading', rows: [{ value: 7 }] },
    { id: 'launch', rows: [] },
    { id: 'focus', rows: [] },
    { id: 'today', rows: [{ id: 'e1', title: 'Standup', kind: 'Calendar', allDay: false, start: '2026-01-02T09:00:00Z', end: '2026-01-02T09:15:00Z', time: '09:00', location: 'Room 1' }], remote: true },
    { id: 'intentions', rows: [{ slot: 1, text: 'Ship', done: false, path: 'Daily/2026-01-02.md', hash: 'b'.repeat(64), day: '2026-01-02', line: 7, raw: '- [ ] Ship' }, { slot: 2, text: '', done: false, path: 'Daily/2026-01-02.md', hash: '', day: '2026-01-02' }, { slot: 3, text: '', done: false, path: 'Daily/2026-01-02.md', hash: '', day: '2026-01-02' }] },
    { id: 'scratch', rows: [{ text: 'Idea', time: '08:10', line: 12, path: 'Daily/2026-01-02.md', day: '2026-01-02' }] },
    { id: 'links', rows: [] },
    { id: 'logo', rows: [{ src: 'data:image/png;base64,iVBORw0KGgo=', alt: 'Logo' }] },
  ],
}

const base = { day: '2026-01-02', vault: '/vault', dashboardPath: 'Dashboards/Everything.md' }
// The page's card around a widget, outside customize mode.
const frame = { ...base, customize: false, handles: false, only: '', menuOpen: false, busy: false }
let mounted: Mounted[] = []
function mount(widget: DashboardWidget, rows: unknown[] = [], extra: Record<string, unknown> = {}): Mounted {
  const m = mountCard(cards[widget.type]!, { ...base, widget, rows: guardRows(rows), ...extra })
  mounted.push(m)
  return m
}
const widget = (type: string, props: Record<string, unknown> = {}, source?: Record<string, unknown>): DashboardWidget => ({
  id: type,
  type,
  span: 12,
  rows: 1,
  props,
  ...(source ? { source: source as DashboardWidget['source'] } : {}),
})
// The card's text nodes joined by blanks, as a reader would see them apart.
function text(m: Mounted): string {
  const parts: string[] = []
  const walk = document.createTreeWalker(m.el, NodeFilter.SHOW_TEXT)
  while (walk.nextNode()) parts.push(walk.currentNode.textContent ?? '')
  return parts.join(' ').replace(/\s+/g, ' ').trim()
}

let calls: [string, unknown[]][] = []
let answers: Record<string, (...args: unknown[]) => unknown> = {}
let opened: string[] = []
beforeEach(() => {
  calls = []
  answers = {}
  opened = []
  const App = new Proxy(
    {},
    {
      get: (_t, name: string) => (...args: unknown[]) => {
        calls.push([name, args])
        return Promise.resolve().then(() => (answers[name] ? answers[name]!(...args) : null))
      },
    },
  )
  ;(window as unknown as { go: unknown }).go = { internal: { App } }
  ;(window as unknown as { runtime: unknown }).runtime = { BrowserOpenURL: (url: string) => opened.push(url) }
})
afterEach(() => {
  for (const m of mounted) m.unmount()
  mounted = []
  vi.useRealTimers()
  localStorage.clear()
})

describe('every card', () => {
  it('has one component per catalogue type', () => {
    expect(Object.keys(cards).sort()).toEqual(catalogue.map((e) => e.type).sort())
  })

  it('mounts from a resolved dashboard without a warning or error', async () => {
    const consoleError = vi.spyOn(console, 'error')
    const consoleWarn = vi.spyOn(console, 'warn')
    const pageCards = cardsOf(resolved as unknown as DashboardResolveResult)
    expect(pageCards.length).toBe(resolved.dashboard.widgets.length)
    for (const card of pageCards) {
      const m = mountCard(CardFrame, { ...frame, card })
      mounted.push(m)
      await settle()
      expect(m.problems, card.widget.type).toEqual([])
      expect(m.el.querySelector('.dc'), card.widget.type).not.toBeNull()
    }
    expect(consoleError).not.toHaveBeenCalled()
    expect(consoleWarn).not.toHaveBeenCalled()
    consoleError.mockRestore()
    consoleWarn.mockRestore()
  })

  it('shows the widget error in place of the card', () => {
    const [card] = cardsOf({ dashboard: { ...resolved.dashboard, widgets: [{ ...widget('stat'), error: 'invalid widget: bad' }] }, widgets: [] } as unknown as DashboardResolveResult)
    const m = mountCard(CardFrame, { ...frame, card })
    mounted.push(m)
    expect(text(m)).toContain('invalid widget: bad')
    expect(m.el.querySelector('.stat')).toBeNull()
  })
})

describe('stat', () => {
  it.each<[string, Record<string, unknown>, unknown[], string]>([
    ['a note list counts rows', {}, [{ title: 'a' }, { title: 'b' }], '2'],
    ['one value', { unit: 'kg' }, [{ value: 7 }], '7 kg'],
    ['no rows', { unit: 'kg' }, [], 'No data'],
    ['sum with its delta', { reduce: 'sum', delta: true }, [{ value: 1 }, { value: 2 }, { value: 3 }, { value: 4 }], '10 +133%'],
    ['last with its delta', { reduce: 'last', delta: true }, [{ value: 1 }, { value: 2 }, { value: 3 }, { value: 4 }], '4 +33%'],
    ['against the average', { delta: true, deltaBase: 'average' }, [{ value: 2 }, { value: 4 }, { value: 9 }], '9 +200% vs 2d avg'],
    ['from zero', { delta: true }, [{ value: 0 }, { value: 5 }], '5 +5'],
    ['above a warning', { warnAt: 80, critAt: 90 }, [{ value: 85 }], '85 Above 80'],
    ['below a critical level', { warnAt: 20, critAt: 10, invertThresholds: true }, [{ value: 5 }], '5 Below 10'],
    ['with its due caption', {}, [{ value: 3, dueToday: 2, overdue: 1 }], '3 2 due today · 1 overdue'],
  ])('%s', (_name, props, rows, want) => {
    expect(text(mount(widget('stat', props), rows))).toBe(want)
  })

  it('tones its delta by the good direction', () => {
    const rows = [{ value: 5 }, { value: 3 }]
    expect(mount(widget('stat', { delta: true }), rows).el.querySelector('.dc-bad')).not.toBeNull()
    expect(mount(widget('stat', { delta: true, deltaGood: 'down' }), rows).el.querySelector('.dc-good')).not.toBeNull()
    const neither = mount(widget('stat', { delta: true, deltaGood: 'neither' }), rows).el
    expect(neither.querySelector('.dc-good, .dc-bad')).toBeNull()
  })
})

describe('text and links', () => {
  it.each<[string, string, (el: HTMLElement) => void]>([
    ['raw HTML shows as text', '<img src=x onerror=alert(1)>', (el) => {
      expect(el.querySelector('img')).toBeNull()
      expect(el.textContent).toContain('<img src=x onerror=alert(1)>')
    }],
    ['images are removed', 'see ![logo](https://example.com/a.png)', (el) => {
      expect(el.querySelector('img')).toBeNull()
    }],
    ['an md fence renders as Markdown', 'Intro\n```md\n**bold**\n```', (el) => {
      expect(el.querySelector('strong')?.textContent).toBe('bold')
      expect(el.querySelector('pre')).toBeNull()
    }],
    ['line breaks and bare links', 'one\ntwo www.example.com', (el) => {
      expect(el.querySelector('br')).not.toBeNull()
      expect(el.querySelector('a')?.getAttribute('title')).toBe('http://www.example.com')
    }],
  ])('%s', (_name, markdown, check) => {
    check(mount(widget('text', { markdown })).el)
  })

  it('opens checked links in the browser and nothing else', () => {
    const m = mount(widget('text', { markdown: '[a](javascript:alert(1)) [b](mailto:me@example.com) [c](https://example.com/x)' }))
    const links = [...m.el.querySelectorAll('a')]
    for (const a of links) a.click()
    expect(opened).toEqual(['mailto:me@example.com', 'https://example.com/x'])
  })

  it('links card: checked address, else the note, else nothing', () => {
    const m = mount(
      widget('links', {
        links: [
          { label: 'Bad', url: 'javascript:alert(1)' },
          { label: 'Mail', url: 'mailto:me@example.com' },
          { label: 'Quoted', url: 'https://example.com/"x' },
          { label: 'Note', note: 'Projects/Plan.md' },
          { url: 'https://example.com/unlabelled' },
        ],
      }),
    )
    const buttons = [...m.el.querySelectorAll('button')]
    expect(buttons.map((b) => b.textContent!.trim())).toEqual(['Bad', 'Mail', 'Quoted', 'Note'])
    expect(buttons[3]!.title).toBe('Projects/Plan.md')
    for (const b of buttons) b.click()
    expect(opened).toEqual(['mailto:me@example.com'])
    expect(m.events).toEqual([['onOpenNote', ['Projects/Plan.md']]])
  })

  it('image card shows only image data addresses', () => {
    expect(mount(widget('image'), [{ src: 'data:image/gif;base64,R0lGOD==', alt: 'A' }]).el.querySelector('img')?.alt).toBe('A')
    const other = mount(widget('image'), [{ src: 'https://example.com/a.png', alt: 'B' }])
    expect(other.el.querySelector('img')).toBeNull()
    expect(text(other)).toBe('Image unavailable')
    expect(other.el.querySelector('[role="img"]')?.getAttribute('aria-label')).toBe('B')
  })
})

describe('timer', () => {
  it('runs a round, starts the break and stores the day’s count', async () => {
    vi.useFakeTimers()
    vi.setSystemTime(new Date(2026, 2, 3, 10, 0, 0))
    const key = 'zariva.dashboard.timer:/vault:Dashboards/Everything.md:timer:2026-03-03'
    localStorage.setItem(key, 'garbage')
    const m = mount(widget('timer', { work: 1, break: 2 }))
    expect(text(m)).toContain('01:00')
    expect(text(m)).toContain('0 rounds today')
    buttonNamed(m.el, 'Start')!.click()
    await vi.advanceTimersByTimeAsync(59_000)
    expect(text(m)).toContain('00:01')
    await vi.advanceTimersByTimeAsync(1_000)
    expect(text(m)).toMatch(/Break\s*02:00/)
    expect(text(m)).toContain('1 round today')
    expect(localStorage.getItem(key)).toBe('1')
    buttonNamed(m.el, 'Pause')!.click()
    buttonNamed(m.el, 'Reset')!.click()
    await settle()
    expect(text(m)).toMatch(/Focus\s*01:00/)
  })
})

describe('list and day cards', () => {
  it('list: titles, subtitles and open-note', () => {
    const m = mount(widget('list', { subtitleField: 'when' }, { kind: 'vault.notes' }), [{ title: 'Plan', path: 'Plan.md', when: 'today' }, { key: 'k' }, {}])
    expect([...m.el.querySelectorAll('li')].map((li) => [...li.children].map((c) => c.textContent).join(' '))).toEqual(['Plan today', 'k', 'Untitled'])
    buttonNamed(m.el, 'Plan')!.click()
    expect(m.events).toEqual([['onOpenNote', ['Plan.md']]])
    expect(text(mount(widget('list', {}, { kind: 'vault.notes' })))).toBe('Nothing here yet')
  })

  it('list: the reminder form checks the time, keeps its input on failure and refreshes on success', async () => {
    const m = mount(widget('list', {}, { kind: 'reminders' }))
    expect(text(m)).toContain('No upcoming reminders')
    buttonNamed(m.el, 'Add reminder')!.click()
    await settle()
    const [what, when] = [...m.el.querySelectorAll('input')]
    what!.value = '  Water plants '
    what!.dispatchEvent(new Event('input'))
    when!.value = 'not a time'
    when!.dispatchEvent(new Event('input'))
    await settle()
    m.el.querySelector('form')!.dispatchEvent(new Event('submit'))
    await settle()
    expect(text(m)).toContain('Pick a valid time')
    when!.value = '2020-01-01T10:00'
    when!.dispatchEvent(new Event('input'))
    m.el.querySelector('form')!.dispatchEvent(new Event('submit'))
    await settle()
    expect(text(m)).toContain("Pick a time that hasn't passed yet.")
    answers.ReminderCreate = () => {
      throw new Error('reminders is unavailable in this session')
    }
    when!.value = '2099-01-01T10:00'
    when!.dispatchEvent(new Event('input'))
    m.el.querySelector('form')!.dispatchEvent(new Event('submit'))
    await settle()
    expect(text(m)).toContain('reminders is unavailable in this session')
    expect(what!.value).toBe('  Water plants ')
    expect(m.events).toEqual([])
    delete answers.ReminderCreate
    m.el.querySelector('form')!.dispatchEvent(new Event('submit'))
    await settle()
    expect(calls.at(-1)).toEqual(['ReminderCreate', ['Water plants', new Date(2099, 0, 1, 10, 0).toISOString()]])
    expect(m.events).toEqual([['onRefresh', []]])
    expect(m.el.querySelector('form')).toBeNull()
  })

  it('table: columns as given in words a user reads, unusable ones dropped, an empty row', () => {
    const w = widget('table', { columns: ['name', 'constructor', 'active_kcal'] })
    const m = mount(w, [{ name: 'Ada', active_kcal: 1234 }])
    const heads = [...m.el.querySelectorAll('th')]
    expect(heads.map((th) => [th.textContent, th.title])).toEqual([['Name', 'name'], ['Active energy (kcal)', 'active_kcal']])
    expect([...m.el.querySelectorAll('td')].map((td) => td.textContent)).toEqual(['Ada', (1234).toLocaleString()])
    const empty = mount(w)
    expect(empty.el.querySelector('td')?.colSpan).toBe(2)
    expect(text(empty)).toContain('Nothing to show')
  })

  it('checklist: four note groups, six items each, and their expanders', async () => {
    const rows = ['a', 'b', 'c', 'd', 'e', 'f'].flatMap((note, n) =>
      Array.from({ length: n === 0 ? 8 : 1 }, (_, i) => ({ text: `${note}${i}`, path: `${note}.md` })),
    )
    const m = mount(widget('checklist', {}, { kind: 'vault.checklist', show: 'items' }), rows)
    expect(m.el.querySelectorAll('.group')).toHaveLength(4)
    expect(m.el.querySelectorAll('.group')[0]!.querySelectorAll('li')).toHaveLength(6)
    expect(buttonNamed(m.el, 'Show all 8')).toBeDefined()
    buttonNamed(m.el, 'Show 2 more notes')!.click()
    await settle()
    expect(m.el.querySelectorAll('.group')).toHaveLength(6)
    expect(buttonNamed(m.el, 'Show fewer notes')).toBeDefined()
    buttonNamed(m.el, 'Due soon 0')!.click()
    await settle()
    expect(text(m)).toContain('Nothing due in the next 7 days')
  })

  it('checklist: ticks, inspects and opens the digest', () => {
    const rows = [
      { text: 'Write', path: 'Plan.md', title: 'Plan', hash: 'h', line: 4, raw: '- [ ] Write', openTotal: 9 },
      { text: 'Read', path: 'Plan.md', hash: '', line: 5, raw: '- [ ] Read' },
    ]
    const m = mount(widget('checklist', {}, { kind: 'vault.checklist', due: 'today' }), rows)
    const boxes = [...m.el.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')]
    expect(boxes.map((b) => b.disabled)).toEqual([false, true])
    boxes[0]!.click()
    buttonNamed(m.el, 'Write')!.click()
    buttonNamed(m.el, 'View all 9 open item(s) in Daily Digest')!.click()
    expect(m.events.map((e) => e[0])).toEqual(['onToggleItem', 'onInspect', 'onOpenDigest'])
    expect(m.events[0]![1]).toEqual([{ path: 'Plan.md', hash: 'h', line: 4, raw: '- [ ] Write', done: true }])
    expect(text(mount(widget('checklist', {}, { kind: 'vault.checklist', due: 'today' })))).toBe('Nothing due today')
    expect(text(mount(widget('checklist', {}, { kind: 'vault.checklist' })))).toBe('Nothing open here')
  })

  it('agenda: an empty day offers a focus block at the next half hour', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date(2026, 2, 3, 14, 10))
    const empty = mount(widget('agenda', {}, { kind: 'agenda.today' }), [], { day: '2026-03-03' })
    expect(text(empty)).toBe('Clear schedule today Time-block focus')
    buttonNamed(empty.el, 'Time-block focus')!.click()
    await settle()
    expect(calls).toEqual([['ReminderCreate', ['Focus block (90 min)', new Date(2026, 2, 3, 14, 30).toISOString()]]])
    expect(empty.events).toEqual([['onRefresh', []]])
    expect(text(mount(widget('agenda', {}, { kind: 'agenda.today' }), [], { day: '2026-03-01' }))).toBe('Clear schedule this day')
    expect(text(mount(widget('agenda', {}, { kind: 'google.calendar' })))).toBe('No upcoming events')
    expect(localDate()).toBe('2026-03-03')
  })

  describe('agenda rows', () => {
    // A zone behind UTC, so that a UTC start and its local clock differ.
    beforeEach(() => vi.stubEnv('TZ', 'America/New_York'))
    afterEach(() => vi.unstubAllEnvs())
    it.each<[string, Record<string, unknown>, string, string]>([
      ['the day brief: time and badge as the back end gives them', { title: 'Standup', kind: 'Calendar', allDay: false, start: '2026-01-02T14:00:00Z', time: '09:00' }, 'agenda.today', '09:00 Standup From your calendar'],
      ['a local reminder', { title: 'Water', kind: 'Reminder', allDay: false, start: '2026-01-02T07:15:00-05:00', time: '07:15' }, 'agenda.today', '07:15 Water Local reminder'],
      ['a calendar event: the local clock of its start', { title: 'Dentist', allDay: false, start: '2026-01-02T14:30:00Z', end: '2026-01-02T15:00:00Z', date: '2026-01-02' }, 'google.calendar', '09:30 Dentist'],
      ['a start in another zone', { title: 'Call', allDay: false, start: '2026-01-02T09:30:00+01:00', date: '2026-01-02' }, 'google.calendar', '03:30 Call'],
      ['late in UTC, still the day here', { title: 'Late', allDay: false, start: '2026-01-03T03:00:00Z', date: '2026-01-03' }, 'google.calendar', '22:00 Late'],
      ['an event of a later day names that day', { title: 'Review', allDay: false, start: '2026-01-05T15:00:00Z', date: '2026-01-05' }, 'google.calendar', `10:00 Review ${shortDate('2026-01-05')}`],
      ['an all-day event keeps the date it was written with', { title: 'Holiday', allDay: true, start: '2026-01-02T00:00:00Z', date: '2026-01-02' }, 'google.calendar', 'All day Holiday'],
      ['an all-day event of another day', { title: 'Trip', allDay: true, start: '2026-01-03T00:00:00Z', date: '2026-01-03' }, 'google.calendar', `All day Trip ${shortDate('2026-01-03')}`],
      ['a date alone', { title: 'Launch', date: '2026-01-04' }, 'inline', `Launch ${shortDate('2026-01-04')}`],
      ['a start that names no day, as written', { title: 'Lunch', start: 'after the call' }, 'inline', 'Lunch after the call'],
    ])('agenda: %s', (_name, row, kind, want) => {
      const m = mount(widget('agenda', {}, { kind }), [{ location: '', ...row }], { day: '2026-01-02' })
      expect(text(m)).toBe(want)
      expect(m.problems).toEqual([])
    })
  })

  it('intentions: saves an edited slot and pulls carried items', async () => {
    const rows = [
      { slot: 1, text: '', done: false, path: 'Daily/2026-01-02.md', hash: '' },
      { slot: 2, text: '', done: false },
      { slot: 3, text: '', done: false },
      { carry: true, text: 'a', from: 'yesterday' },
      { carry: true, text: 'b', from: 'yesterday' },
    ]
    const m = mount(widget('intentions', {}, { kind: 'daily.note', section: 'intentions' }), rows)
    const input = m.el.querySelector<HTMLInputElement>('input[aria-label="Intention 1"]')!
    expect(input.placeholder).toBe('Add an intention')
    input.value = 'Ship it '
    input.dispatchEvent(new Event('input'))
    input.dispatchEvent(new Event('blur'))
    await settle()
    buttonNamed(m.el, 'Pull 2 unfinished items from yesterday')!.click()
    answers.DashboardCarryOverIntentions = () => {
      throw new Error('nothing unfinished to pull in')
    }
    await settle()
    expect(calls).toEqual([
      ['DashboardSetIntention', ['2026-01-02', 1, 'Ship it ']],
      ['DashboardCarryOverIntentions', ['2026-01-02']],
    ])
    expect(m.events).toEqual([['onRefresh', []], ['onRefresh', []]])
  })

  it('scratchpad: Enter saves the trimmed text; a failure shows in place', async () => {
    const m = mount(widget('scratchpad', {}, { kind: 'daily.note', section: 'scratchpad' }), [{ text: 'one', time: '08:00' }, { text: 'two', time: '09:00' }])
    expect(text(m)).toBe("Kept in Daily/2026-01-02.md two 09:00 one 08:00")
    const box = m.el.querySelector('textarea')!
    box.value = '  note  '
    box.dispatchEvent(new Event('input'))
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await settle()
    expect(calls).toEqual([['DashboardAppendScratch', ['2026-01-02', 'note']]])
    expect(text(m)).toMatch(/Saved at \d\d:\d\d/)
    expect(box.value).toBe('')
    answers.DashboardAppendScratch = () => {
      throw new Error('type something to capture first')
    }
    box.value = 'x'
    box.dispatchEvent(new Event('input'))
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await settle()
    expect(text(m)).toContain('type something to capture first')
    expect(m.events).toEqual([['onRefresh', []]])
  })

  it('tasks: status, links and the empty text', () => {
    const m = mount(widget('tasks'), [{ title: 'Call', done: 'yes', path: 'Call.md', due: 'Fri' }, { text: 'Mail', date: 'Mon' }])
    expect(m.el.querySelectorAll('[aria-label="Done"]')).toHaveLength(1)
    expect(text(m)).toBe('Call Fri Mail Mon')
    buttonNamed(m.el, 'Call')!.click()
    expect(m.events).toEqual([['onOpenNote', ['Call.md']]])
    expect(text(mount(widget('tasks')))).toBe('No tasks')
  })
})

describe('charts and gauges as drawn', () => {
  it('labels the chart for assistive technology and lists its points', () => {
    const m = mount({ ...widget('chart', { chart: 'donut' }), title: 'Tags' }, Array.from({ length: 10 }, (_, i) => ({ key: `t${i}`, value: i + 1 })))
    expect(m.el.querySelector('[role="img"]')!.getAttribute('aria-label')).toBe('Tags (donut chart, 8 points)')
    expect([...m.el.querySelectorAll('td')].filter((_, i) => i % 2 === 0).map((td) => td.textContent).at(-1)).toBe('Other')
    expect(m.el.querySelectorAll('li')).toHaveLength(5)
    expect(text(mount(widget('chart'), [{ key: 'a' }]))).toBe('Nothing to show')
  })

  it('gauge: completed caption, else the ends; no data', () => {
    expect(text(mount(widget('gauge'), [{ value: 3, done: 3, total: 4 }]))).toContain('3 of 4 completed')
    const empty = mount(widget('gauge', { min: 20, max: 10 }))
    expect(text(empty)).toBe('No data 20 120')
    expect(empty.el.querySelector('[role="meter"]')!.getAttribute('aria-valuetext')).toBe('No data')
  })

  it('progress: bar caption and ring', () => {
    expect(text(mount(widget('progress', { target: 20, unit: 'books' }), [{ value: 7 }]))).toBe('7 of 20 books')
    expect(text(mount(widget('progress', { target: 20, style: 'ring' }), [{ value: 7 }]))).toBe('35% 7 of 20 goal')
    expect(text(mount(widget('progress', { target: 'x' }), []))).toBe('No data')
  })
})
