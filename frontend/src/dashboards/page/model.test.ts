import { describe, expect, it } from 'vitest'
import type { DashboardResolveResult, DashboardWidgetResult } from '../../api/operations'
import type { DashboardWidget } from '../rules'
import {
  askAiHint,
  askAiPrompt,
  cardsOf,
  duplicateOf,
  gridItems,
  gridRows,
  healthBanner,
  healthLine,
  healthNotice,
  keyMove,
  keyResize,
  lockText,
  moveAnnouncement,
  onlyMark,
  pageHealthNames,
  peekOf,
  pointerResize,
  previewOf,
  previewStopLine,
  proposalOf,
  proposalRequest,
  proposalNoTargetText,
  refreshChoices,
  removeQuestion,
  resizeAnnouncement,
  scheduleText,
  setupOf,
  templateBanner,
  dayHeading,
  type Card,
} from './model'
import { isDailyDigest } from './identity'

function result(widgets: DashboardWidget[], results: Partial<DashboardWidgetResult>[] = [], more: Record<string, unknown> = {}): DashboardResolveResult {
  return {
    dashboard: { title: 'Board', columns: 12, widgets, problems: [], loose: [], ...more },
    widgets: results.map((r, i) => ({ id: widgets[i]?.id ?? `w${i}`, rows: [], ...r })),
  }
}

function card(w: Partial<DashboardWidget> = {}, r: Partial<DashboardWidgetResult> = {}): Card {
  const widget = { id: 'w', type: 'stat', ...w }
  return cardsOf(result([widget], [r]))[0]!
}

describe('card model', () => {
  it('spans the full width without a span and takes the pending size first', () => {
    const cards = cardsOf(result([{ id: 'a', type: 'stat' }, { id: 'b', type: 'stat', span: 4, rows: 2 }], [{}, {}], { columns: 6 }), new Map([['b', { span: 3, rows: 5 }]]))
    expect(cards.map((c) => [c.span, c.rows])).toEqual([
      [6, 1],
      [3, 5],
    ])
  })

  it.each([
    ['an empty list card', { type: 'list', rows: 3 }, {}, false, 1],
    ['an empty list card being resized', { type: 'list', rows: 3 }, {}, true, 3],
    ['a list card with rows', { type: 'list', rows: 3 }, { rows: [{ title: 'x' }] }, false, 3],
    ['an empty list card with an error', { type: 'list', rows: 3 }, { error: 'gone' }, false, 3],
    ['an empty stat', { type: 'stat', rows: 3 }, {}, false, 3],
  ])('%s takes its rows', (_, w, r, resizing, want) => {
    expect(gridRows(card(w, r), resizing)).toBe(want)
  })

  it.each([
    ['no source', {}, {}, false],
    ['a vault source', { source: { kind: 'vault.notes' } }, {}, false],
    ['a Google source', { source: { kind: 'google.tasks' } }, {}, true],
    ['a kind the schema lacks', { source: { kind: 'dropbox' } }, {}, true],
    ['a result marked remote', { source: { kind: 'vault.notes' } }, { remote: true }, true],
  ])('remote with %s', (_, w, r, want) => {
    expect(card(w, r).remote).toBe(want)
  })

  it('prefers the parse error, and movable ids match the id rule', () => {
    expect(card({ error: 'bad span' }, { error: 'timed out' }).error).toBe('bad span')
    expect(card({ id: 'Tasks' }).movable).toBe(false)
    expect(card({ id: 'tasks-2' }).movable).toBe(true)
  })

  it('puts loose lines before the card at their position, or last', () => {
    const cards = cardsOf(result([{ id: 'a', type: 'text' }, { id: 'b', type: 'text' }], [{}, {}]))
    const items = gridItems(cards, [
      { line: 3, text: 'x', before: 1 },
      { line: 9, text: 'y', before: 7 },
    ])
    expect(items.map((i) => (i.kind === 'card' ? i.card.id : `line ${i.loose.line}`))).toEqual(['a', 'line 3', 'b', 'line 9'])
  })
})

describe('card states', () => {
  it.each([
    ['a pending host', { error: 'host not approved', pendingHost: 'news.example.com' }, 'Approve news.example.com', null, true],
    ['Google', { error: 'not connected', connectAction: 'connect_google' }, 'Connect Google account', 'Open Google sign-in in your browser so this dashboard can read your selected Calendar, Tasks, or Sheets data?', false],
    ['health', { error: 'no data', connectAction: 'connect_health' }, 'Connect health data', null, false],
    ['web sources', { error: 'off', connectAction: 'enable_web_sources' }, 'Enable web sources', 'Turn on Live Web Sources for this vault? Individual hosts still require your explicit approval before any request is sent.', false],
    ['reminders', { error: 'denied', connectAction: 'connect_apple_reminders' }, 'Grant Reminders access', 'Request macOS Reminders permission so this dashboard can read your selected reminder lists?', false],
  ])('%s offers its one step', (_, r, button, question, alert) => {
    const s = setupOf(card({}, r))!
    expect([s.button, s.question?.message ?? null, s.alert]).toEqual([button, question, alert])
  })

  it('offers no step without an error or for other actions', () => {
    expect(setupOf(card({}, { connectAction: 'connect_google' }))).toBeNull()
    expect(setupOf(card({}, { error: 'x', connectAction: 'other' }))).toBeNull()
  })

  it.each([
    [{ encrypted: true, sensitive: true }, 'Includes health data; never sent to the AI'],
    [{ encrypted: true }, 'Includes rows from encrypted notes; never sent to the AI'],
    [{ sensitive: true }, ''],
  ])('lock mark of %o', (r, want) => {
    expect(lockText(card({}, r))).toBe(want)
  })

  it.each([
    ['five peek notes', [], 5, 'See all 5', 3],
    ['two peek notes', [], 2, 'Details', 2],
  ])('a stat peek with %s', (_, rows, n, button, shown) => {
    const peek = Array.from({ length: n }, (_, i) => ({ path: `/v/${i}.md`, title: `N${i}` }))
    const p = peekOf(card({}, { rows, peek }))!
    expect([p.button, p.rows.length]).toEqual([button, shown])
  })

  it('counts open tasks from the card rows when they exceed the peek', () => {
    const peek = [{ text: 'a', path: '/v/a.md' }]
    expect(peekOf(card({}, { rows: [{ open: 80 }], peek }))!.button).toBe('See all 80')
    expect(peekOf(card({ type: 'gauge' }, { peek }))).toBeNull()
    expect(peekOf(card({}, { peek, error: 'x' }))).toBeNull()
  })
})

describe('health sources', () => {
  const health = (id: string, sources: string[], updated = '') => ({
    widget: { id, type: 'chart', source: { kind: 'health.daily', field: 'steps' } },
    result: { rows: sources.map((s) => ({ value_sources: s, updated_at: updated })) },
  })

  it('lists every name, the newest update, and marks one-source cards', () => {
    const a = health('a', ['Apple Health'], '2026-03-01T10:00:00Z')
    const b = health('b', ['Apple Health, Google Health'], '2026-03-01T11:50:00Z')
    const cards = cardsOf(result([a.widget, b.widget], [a.result, b.result]))
    expect(healthLine(cards, new Date('2026-03-01T12:00:00Z'))).toBe('Apple Health · Google Health · updated 10 min ago')
    const names = pageHealthNames(cards)
    expect(cards.map((c) => onlyMark(c, names))).toEqual(['Apple Health only', ''])
  })

  it.each([
    [30, 'just now'],
    [5 * 60, '5 min ago'],
    [3 * 3600, '3 h ago'],
  ])('%i s ago reads %s', (seconds, want) => {
    const a = health('a', ['Apple Health'], new Date(Date.UTC(2026, 2, 1, 12) - seconds * 1000).toISOString())
    expect(healthLine(cardsOf(result([a.widget], [a.result])), new Date(Date.UTC(2026, 2, 1, 12)))).toBe(`Apple Health · updated ${want}`)
  })

  it('uses the source field without a field setting, and marks nothing with one name on the page', () => {
    const w = { id: 'a', type: 'habit', source: { kind: 'health.daily' } }
    const cards = cardsOf(result([w], [{ rows: [{ source: 'Apple Health' }] }]))
    expect(cards[0]!.healthSources).toEqual(['Apple Health'])
    expect(onlyMark(cards[0]!, pageHealthNames(cards))).toBe('')
  })
})

describe('moves and resizes', () => {
  it.each([
    ['ArrowLeft', ['b', 'a', 'c']],
    ['ArrowUp', ['b', 'a', 'c']],
    ['ArrowRight', ['a', 'c', 'b']],
    ['ArrowDown', ['a', 'c', 'b']],
    ['Home', ['b', 'a', 'c']],
    ['End', ['a', 'c', 'b']],
  ])('%s moves the middle card', (key, want) => {
    expect(keyMove(['a', 'b', 'c'], 'b', key)).toEqual(want)
  })

  it('stays at the ends and ignores other keys', () => {
    expect(keyMove(['a', 'b'], 'a', 'ArrowLeft')).toEqual(['a', 'b'])
    expect(keyMove(['a', 'b'], 'b', 'End')).toEqual(['a', 'b'])
    expect(keyMove(['a', 'b'], 'a', 'Enter')).toBeNull()
    expect(moveAnnouncement('Open tasks', ['b', 'a'], 'a')).toBe('Open tasks moved to position 2 of 2')
  })

  it.each([
    ['wider by one column', { span: 4, rows: 2 }, 90, 0, 1000, { span: 5, rows: 2 }],
    ['unmeasured grid, 80 px a column', { span: 4, rows: 2 }, 170, 0, 0, { span: 6, rows: 2 }],
    ['taller by two rows', { span: 4, rows: 2 }, 0, 270, 1000, { span: 4, rows: 4 }],
    ['never below one', { span: 2, rows: 1 }, -900, -900, 1000, { span: 1, rows: 1 }],
    ['never past the columns and twelve rows', { span: 10, rows: 11 }, 900, 900, 1000, { span: 12, rows: 12 }],
  ])('a corner drag %s', (_, start, dx, dy, width, want) => {
    expect(pointerResize(start, dx, dy, 12, width)).toEqual(want)
  })

  it('resizes by key within the limits and announces the size', () => {
    expect(keyResize({ span: 12, rows: 1 }, 'ArrowRight', 12)).toEqual({ span: 12, rows: 1 })
    expect(keyResize({ span: 1, rows: 12 }, 'ArrowDown', 12)).toEqual({ span: 1, rows: 12 })
    expect(keyResize({ span: 5, rows: 2 }, 'ArrowLeft', 12)).toEqual({ span: 4, rows: 2 })
    expect(keyResize({ span: 5, rows: 2 }, 'ArrowUp', 12)).toEqual({ span: 5, rows: 1 })
    expect(keyResize({ span: 5, rows: 2 }, 'Home', 12)).toBeNull()
    expect(resizeAnnouncement('Steps', { span: 4, rows: 2 }, 12)).toBe('Steps: 4 of 12 columns, 2 rows')
  })
})

describe('card menu', () => {
  it('duplicates beside the next free id with " (copy)"', () => {
    const copy = duplicateOf({ id: 'tasks', type: 'tasks', title: 'Errands', source: { kind: 'google.tasks' } }, ['tasks', 'tasks-2'], 12)
    expect(copy.id).toBe('tasks-3')
    expect(copy.block).toBe('id: "tasks-3"\ntype: "tasks"\ntitle: "Errands (copy)"\nsource: {"kind":"google.tasks"}\n')
    const long = duplicateOf({ id: 'x', type: 'text', title: 'T'.repeat(118) }, ['x'], 12)
    expect(long.block).toContain(`title: "${'T'.repeat(118)} ("\n`)
  })

  const exclusions = { aiExcludedFolders: ['Private'], aiExcludedTags: ['secret'] }
  it.each([
    ['health rows', {}, { encrypted: true, sensitive: true }, 'Includes health data; never sent to AI'],
    ['encrypted rows', {}, { encrypted: true }, 'Includes encrypted notes; never sent to AI'],
    ['a remote source', { source: { kind: 'web.json' } }, {}, 'Rows from a remote source are never sent to AI'],
    ['a row in an excluded folder', {}, { rows: [{ path: '/vault/Private/a.md' }] }, 'Includes notes excluded from AI'],
    ['a row with an excluded tag', {}, { rows: [{ path: '/vault/a.md', tags: ['work', 'Secret'] }] }, 'Includes notes excluded from AI'],
    ['a peek row in an excluded folder', {}, { peek: [{ path: '/vault/private/b.md' }] }, 'Includes notes excluded from AI'],
    ['plain vault rows', {}, { rows: [{ path: '/vault/a.md', tags: ['work'] }] }, ''],
  ])('Ask AI with %s', (_, w, r, want) => {
    expect(askAiHint(card(w, r), '/vault', exclusions)).toBe(want)
  })

  it('refuses every note row when the privacy settings cannot be read', () => {
    expect(askAiHint(card({}, { rows: [{ path: '/vault/a.md' }] }), '/vault', null)).toBe('Includes notes excluded from AI')
    expect(askAiHint(card({}, { rows: [{ value: 3 }] }), '/vault', null)).toBe('')
  })

  it('asks about the block and at most 50 rows, without backquotes', () => {
    const rows = Array.from({ length: 60 }, (_, i) => ({ title: i === 0 ? 'a `b`' : `n${i}` }))
    const prompt = askAiPrompt('/vault/Dash\nboards/B.md', card({ id: 'list', type: 'list', title: 'My `list`' }, { rows }), 12)
    expect(prompt).toContain('“My \'list\'” on the dashboard /vault/Dash boards/B.md')
    expect(prompt).toContain('```widget\nid: "list"\ntype: "list"\ntitle: "My \'list\'"\n```')
    expect(prompt).toContain('Resolved rows (showing 50 of 60):\n```json\n[\n  {\n    "title": "a \'b\'"')
    expect(prompt).not.toContain('"n50"')
    expect(prompt.match(/```/g)).toHaveLength(4)
  })

  it('asks before removing', () => {
    expect(removeQuestion('Steps')).toEqual({
      title: 'Remove widget',
      message: 'Remove “Steps” from this dashboard? Its block is deleted from the note; the notes it shows are not touched.',
    })
  })
})

describe('banners', () => {
  it.each([
    [{ templateId: 'focus', title: 'Focus board', replaced: 1 }, 'A calmer Focus board is ready', 'Update swaps the 1 built-in card for the new layout. Widgets you added under your own names stay where they are.'],
    [{ templateId: 'focus', title: '', replaced: 3 }, 'A calmer dashboard is ready', 'Update swaps the 3 built-in cards for the new layout. Widgets you added under your own names stay where they are.'],
  ])('template refresh %o', (s, heading, text) => {
    expect(templateBanner(s)).toEqual({ heading, text })
  })

  it('shows no template banner without a template or a replaced card', () => {
    expect(templateBanner({ templateId: '', title: 'x', replaced: 2 })).toBeNull()
    expect(templateBanner({ templateId: 'x', title: 'x', replaced: 0 })).toBeNull()
  })

  it.each([
    [{ needsUpgrade: true, legacyImports: 0 }, 'Show your real health data', false, 'Update dashboard'],
    [{ needsUpgrade: true, legacyImports: 4 }, 'Show your real health data', true, 'Update dashboard'],
    [{ needsUpgrade: false, legacyImports: 4 }, 'Convert earlier Apple Health imports', false, 'Convert'],
  ])('health upgrade %o', (s, heading, offerConvert, button) => {
    const b = healthBanner(s)!
    expect([b.heading, b.offerConvert, b.button]).toEqual([heading, offerConvert, button])
    if (!s.needsUpgrade) expect(b.text).toBe('4 Apple Health notes are in the old format. Converting moves the old notes to Health/Archive.')
  })

  it.each([
    [{ dashboardUpdated: true, converted: 3, skipped: 1 }, 'Dashboard updated. 3 imports converted. 1 could not be read'],
    [{ dashboardUpdated: false, converted: 0, skipped: 0 }, 'Nothing to update'],
  ])('health notice %o', (r, want) => {
    expect(healthNotice(r)).toBe(want)
    expect(healthBanner({ needsUpgrade: false, legacyImports: 0 })).toBeNull()
  })
})

describe('proposals', () => {
  const call = (result: unknown, more: Record<string, unknown> = {}) => ({ toolName: 'propose_dashboard', args: '{}', result: JSON.stringify(result), ...more })
  it.each([
    ['a complete result', call({ valid: true, markdown: '# x', summary: 's' }), true],
    ['valid as text', call({ valid: 'true', markdown: '# x', summary: 's' }), false],
    ['no summary', call({ valid: true, markdown: '# x' }), false],
    ['an error', call({ valid: true, markdown: '# x', summary: 's' }, { error: 'refused' }), false],
    ['another tool', call({ valid: true, markdown: '# x', summary: 's' }, { toolName: 'propose_note_edit' }), false],
    ['no JSON', { toolName: 'propose_dashboard', args: '', result: 'nope' }, false],
  ])('%s', (_, c, want) => {
    expect(proposalOf(c) !== null).toBe(want)
  })

  it.each([
    ['an edit without a path', { isEdit: true, oldText: 'a' }, { error: proposalNoTargetText }],
    ['an edit without anchor text', { isEdit: true, path: '/v/B.md' }, { error: proposalNoTargetText }],
    ['an edit', { isEdit: true, path: '/v/B.md', oldText: 'a' }, { path: '/v/B.md', markdown: 'm', anchor: 'a' }],
    ['a new dashboard', { path: '/v/ignored.md', oldText: 'a' }, { path: '', markdown: 'm', anchor: '' }],
  ])('applying %s', (_, more, want) => {
    expect(proposalRequest(proposalOf(call({ valid: true, markdown: 'm', summary: 's', ...more }))!)).toEqual(want)
  })
})

describe('page texts', () => {
  it('cuts a preview past 12,000 characters after its front matter', () => {
    expect(previewOf('---\ntitle: x\n---\nbody')).toEqual({ markdown: 'body', cut: false })
    const p = previewOf('x'.repeat(12_001))
    expect([p.markdown.length, p.cut, previewStopLine]).toEqual([12_000, true, 'The preview stops here. Open the note to read the rest.'])
  })

  it.each([
    [0, ['Auto: Off', 'Auto: 1m', 'Auto: 5m', 'Auto: 15m']],
    [300, ['Auto: Off', 'Auto: 1m', 'Auto: 5m', 'Auto: 15m']],
    [120, ['Auto: Off', 'Auto: 1m', 'Auto: 5m', 'Auto: 15m', 'Auto: 120s']],
  ])('refresh choices for %i s', (seconds, want) => {
    expect(refreshChoices(seconds).map((c) => c.label)).toEqual(want)
    expect(refreshChoices(120).at(-1)!.value).toBe('120s')
  })

  it.each([
    [{ digestCadence: 'daily', digestWeekday: 0, digestHour: 7, digestMinute: 5 }, 'Daily 07:05'],
    [{ digestCadence: 'weekly', digestWeekday: 1, digestHour: 18, digestMinute: 30 }, 'Monday 18:30'],
    [{ digestCadence: '', digestWeekday: 0, digestHour: 7, digestMinute: 0 }, 'Not scheduled'],
  ])('digest schedule %o', (o, want) => {
    expect(scheduleText(o)).toBe(want)
  })

  it.each([
    ['2026-01-01', 'Thursday, Jan 1 · Week 1'],
    ['2027-01-01', 'Friday, Jan 1 · Week 53'],
    ['2026-12-28', 'Monday, Dec 28 · Week 53'],
  ])('day heading of %s', (day, want) => {
    expect(dayHeading(day)).toBe(want)
  })

  it.each([
    ['Daily Digest', '/v/Dashboards/Morning.md', true],
    ['  daily digest ', '/v/x.md', true],
    ['Morning', '/v/Dashboards/daily digest.md', true],
    ['Morning', 'C:\\v\\Daily Digest.md', true],
    ['Morning', '/v/My Daily Digest.md', false],
  ])('daily digest: %s at %s', (title, path, want) => {
    expect(isDailyDigest(title, path)).toBe(want)
  })
})
