/**
 * What the dashboard page shows, computed from a resolve's result: the card
 * models, their states and marks, the header lines, the layout moves and
 * their announcements, and the texts of its menus, banners and prompts.
 */
import type { DashboardHealthUpgradeResult, DashboardHealthUpgradeStatus, DashboardResolveResult, DashboardTemplateRefreshStatus } from '../../api/operations'
import { accentOf, catalogueEntry, type Accent } from '../catalogue'
import { widgetBlock, widgetRecord } from '../editor/blocks'
import { freeWidgetId, widgetIdPattern } from '../editor/ids'
import { maxGridRows, maxWidgets } from '../editor/schema'
import schemaDocument from '../../lib/dashboard/widgetSchema.json'
import { dueLabel, noteTitleFromPath } from '../lists'
import { displayText, field, guardRows, readNumber, type DashboardWidget, type Row } from '../rules'
import { isExcludedFromAI, type AIExclusions } from '../../lib/aiPrivacy'
import { formatDay } from '../../lib/dates'

export { maxWidgets, maxGridRows }

export interface Loose {
  line: number
  text: string
  before: number
}

export interface PageDashboard {
  title: string
  columns: number
  refreshSeconds: number
  scope: string
  widgets: DashboardWidget[]
  problems: string[]
  loose: Loose[]
}

export interface Card {
  id: string
  label: string
  widget: DashboardWidget
  /** Columns the card spans, and its rows as the note (or a pending resize) gives them. */
  span: number
  rows: number
  movable: boolean
  data: Row[]
  peek: Row[]
  error: string
  encrypted: boolean
  sensitive: boolean
  pendingHost: string
  connectAction: string
  remote: boolean
  accent: Accent | null
  healthSources: string[]
}

/** A pending resize of one card. */
export interface PendingSize {
  span: number
  rows: number
}

const remoteKinds = new Map((schemaDocument as { sourceKinds: { name: string; remote: boolean }[] }).sourceKinds.map((k) => [k.name, k.remote]))

/** A source kind reads a remote service; a kind the schema does not know counts as remote. */
export function remoteKind(kind: unknown): boolean {
  return typeof kind !== 'string' || (remoteKinds.get(kind) ?? true)
}

function num(v: unknown, fallback: number): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback
}

/** The parsed dashboard of a result, with defaults for what it lacks (12 columns). */
export function pageDashboard(result: DashboardResolveResult | null): PageDashboard {
  const d = (result?.dashboard ?? {}) as Record<string, unknown>
  const columns = num(d.columns, 0)
  return {
    title: typeof d.title === 'string' ? d.title : '',
    columns: columns >= 1 ? Math.floor(columns) : 12,
    refreshSeconds: num(d.refreshSeconds, 0),
    scope: typeof d.scope === 'string' ? d.scope : '',
    widgets: Array.isArray(d.widgets) ? (d.widgets as DashboardWidget[]) : [],
    problems: Array.isArray(d.problems) ? (d.problems as unknown[]).map((p) => (typeof p === 'string' ? p : displayText(p))) : [],
    loose: Array.isArray(d.loose) ? (d.loose as Loose[]) : [],
  }
}

/** The distinct health source names of a `health.daily` widget's rows. */
export function healthSourcesOf(widget: DashboardWidget, rows: Row[]): string[] {
  if (widget.source?.kind !== 'health.daily') return []
  const key = typeof widget.source.field === 'string' && widget.source.field ? 'value_sources' : 'source'
  const out: string[] = []
  for (const row of rows) {
    const v = field(row, key)
    const texts = Array.isArray(v) ? v : typeof v === 'string' ? [v] : []
    for (const t of texts) for (const name of t.split(', ')) if (name && !out.includes(name)) out.push(name)
  }
  return out
}

/** One card per parsed widget, in note order, with the pending sizes applied. */
export function cardsOf(result: DashboardResolveResult | null, pending: ReadonlyMap<string, PendingSize> = new Map()): Card[] {
  const d = pageDashboard(result)
  const byId = new Map((result?.widgets ?? []).map((w) => [w.id, w]))
  return d.widgets.map((widget) => {
    const r = byId.get(widget.id)
    const data = guardRows(r?.rows)
    const size = pending.get(widget.id)
    return {
      id: widget.id,
      label: widget.title || widget.id,
      widget,
      span: size?.span ?? (typeof widget.span === 'number' && widget.span > 0 ? widget.span : d.columns),
      rows: size?.rows ?? (typeof widget.rows === 'number' && widget.rows > 0 ? widget.rows : 1),
      movable: widgetIdPattern.test(widget.id),
      data,
      peek: guardRows(r?.peek),
      error: widget.error || r?.error || '',
      encrypted: r?.encrypted === true,
      sensitive: r?.sensitive === true,
      pendingHost: r?.pendingHost ?? '',
      connectAction: r?.connectAction ?? '',
      remote: r?.remote === true || (widget.source ? remoteKind(widget.source.kind) : false),
      accent: accentOf(widget),
      healthSources: healthSourcesOf(widget, data),
    }
  })
}

const shrinkingTypes = new Set(['list', 'checklist', 'tasks', 'agenda'])

/** The rows a card takes in the grid: an empty list-like card without error takes one unless it is being resized. */
export function gridRows(card: Card, resizing: boolean): number {
  if (!resizing && card.data.length === 0 && !card.error && shrinkingTypes.has(card.widget.type)) return 1
  return card.rows
}

/** The order cards show in: the preview order while a move is pending, else the note's. */
export function orderedCards(cards: Card[], preview: string[] | null): Card[] {
  if (!preview) return cards
  const byId = new Map(cards.map((c) => [c.id, c]))
  const out = preview.map((id) => byId.get(id)).filter((c): c is Card => !!c)
  for (const c of cards) if (!preview.includes(c.id)) out.push(c)
  return out
}

export function looseText(l: Loose): string {
  return `Line ${l.line} is outside any widget block: “${l.text}”. Move it into a text widget or delete it in Source. Reordering and resizing are off until then.`
}

/** The grid's items: the cards with each loose line before the card at its position (after the last when past the end). */
export function gridItems(cards: Card[], loose: Loose[]): ({ kind: 'card'; card: Card } | { kind: 'loose'; loose: Loose })[] {
  const out: ({ kind: 'card'; card: Card } | { kind: 'loose'; loose: Loose })[] = []
  cards.forEach((card, i) => {
    for (const l of loose) if (l.before === i) out.push({ kind: 'loose', loose: l })
    out.push({ kind: 'card', card })
  })
  for (const l of loose) if (!(l.before >= 0 && l.before < cards.length)) out.push({ kind: 'loose', loose: l })
  return out
}

// ---- card states ----

export type SetupStep = 'approve' | 'connect_google' | 'connect_health' | 'enable_web_sources' | 'connect_apple_reminders'

export interface Setup {
  step: SetupStep
  button: string
  /** The question asked before the step; null when the step runs at once. */
  question: { title: string; message: string } | null
  /** The error shows as an alert (a host waits) rather than a calm status. */
  alert: boolean
}

const connectSteps: Record<string, Omit<Setup, 'alert'>> = {
  connect_google: {
    step: 'connect_google',
    button: 'Connect Google account',
    question: { title: 'Connect Google account', message: 'Open Google sign-in in your browser so this dashboard can read your selected Calendar, Tasks, or Sheets data?' },
  },
  connect_health: { step: 'connect_health', button: 'Connect health data', question: null },
  enable_web_sources: {
    step: 'enable_web_sources',
    button: 'Enable web sources',
    question: {
      title: 'Enable live web sources',
      message: 'Turn on Live Web Sources for this vault? Individual hosts still require your explicit approval before any request is sent.',
    },
  },
  connect_apple_reminders: {
    step: 'connect_apple_reminders',
    button: 'Grant Reminders access',
    question: { title: 'Grant Apple Reminders access', message: 'Request macOS Reminders permission so this dashboard can read your selected reminder lists?' },
  },
}

/** The one step that would let a failing card show data, or null. */
export function setupOf(card: Card): Setup | null {
  if (!card.error) return null
  if (card.pendingHost) return { step: 'approve', button: `Approve ${card.pendingHost}`, question: null, alert: true }
  const s = connectSteps[card.connectAction]
  return s ? { ...s, alert: false } : null
}

export function unsupportedText(type: string): string {
  return `Unsupported widget type “${type}”`
}

export function knownType(type: string): boolean {
  return catalogueEntry(type).name !== type || type === ''
}

export function lockText(card: Card): string {
  if (!card.encrypted) return ''
  return card.sensitive ? 'Includes health data; never sent to the AI' : 'Includes rows from encrypted notes; never sent to the AI'
}

// ---- peeks ----

export function peekRowText(row: Row): string {
  if (field(row, 'text') !== null) {
    const due = dueLabel(row)
    return due ? `${displayText(field(row, 'text'))} · ${due}` : displayText(field(row, 'text'))
  }
  const title = displayText(field(row, 'title'))
  return title || noteTitleFromPath(displayText(field(row, 'path')))
}

export const peekShown = 3

/** A stat card's peek: its first rows, the total behind them and the button. */
export function peekOf(card: Card): { rows: Row[]; total: number; button: string } | null {
  if (card.widget.type !== 'stat' || card.error || card.peek.length === 0) return null
  let total = card.peek.length
  if (card.peek.some((r) => field(r, 'text') !== null)) {
    let open = 0
    for (const r of card.data) open += readNumber(field(r, 'open')) ?? 0
    if (open > total) total = open
  }
  const rows = card.peek.slice(0, peekShown)
  return { rows, total, button: total > rows.length ? `See all ${total}` : 'Details' }
}

/** The drawer's count line of a metric. */
export function metricCountLine(card: Card, total: number): string {
  const tasks = card.peek.some((r) => field(r, 'text') !== null)
  if (card.peek.length === 0) return tasks ? 'Nothing open' : 'No notes'
  if (total > card.peek.length) return `Showing ${card.peek.length} of ${total} ${tasks ? 'open items' : 'notes'}`
  return `${total} ${tasks ? 'open items' : 'notes'}`
}

// ---- health header ----

export function agoText(iso: string, now: Date): string {
  const t = new Date(iso)
  if (Number.isNaN(t.getTime())) return ''
  const minutes = Math.floor((now.getTime() - t.getTime()) / 60000)
  if (minutes < 1) return 'just now'
  if (minutes < 60) return `${minutes} min ago`
  if (minutes < 24 * 60) return `${Math.floor(minutes / 60)} h ago`
  return formatDay(t, now)
}

/** The page's health sources line: the names, then when the newest health row was written. */
export function healthLine(cards: Card[], now: Date): string {
  const names: string[] = []
  let newest = ''
  for (const c of cards) {
    for (const n of c.healthSources) if (!names.includes(n)) names.push(n)
    if (c.widget.source?.kind !== 'health.daily') continue
    for (const r of c.data) {
      const u = field(r, 'updated_at')
      if (typeof u === 'string' && !Number.isNaN(new Date(u).getTime()) && (!newest || new Date(u) > new Date(newest))) newest = u
    }
  }
  if (!names.length) return ''
  const ago = newest ? agoText(newest, now) : ''
  return names.join(' · ') + (ago ? ` · updated ${ago}` : '')
}

/** "{name} only" on a health card whose rows name one source while the page lists more. */
export function onlyMark(card: Card, pageNames: number): string {
  return pageNames > 1 && card.healthSources.length === 1 ? `${card.healthSources[0]} only` : ''
}

export function pageHealthNames(cards: Card[]): number {
  return new Set(cards.flatMap((c) => c.healthSources)).size
}

// ---- moves and resizes ----

/** The card moved to a new place in the order. */
export function moved(ids: readonly string[], id: string, to: number): string[] {
  const out = ids.filter((x) => x !== id)
  out.splice(Math.max(0, Math.min(to, out.length)), 0, id)
  return out
}

/** Where a key moves the card on its handle, or null for keys that do not move it. */
export function keyMove(ids: readonly string[], id: string, key: string): string[] | null {
  const at = ids.indexOf(id)
  if (at < 0) return null
  switch (key) {
    case 'ArrowLeft':
    case 'ArrowUp':
      return moved(ids, id, at - 1)
    case 'ArrowRight':
    case 'ArrowDown':
      return moved(ids, id, at + 1)
    case 'Home':
      return moved(ids, id, 0)
    case 'End':
      return moved(ids, id, ids.length - 1)
  }
  return null
}

export function moveAnnouncement(label: string, ids: readonly string[], id: string): string {
  return `${label} moved to position ${ids.indexOf(id) + 1} of ${ids.length}`
}

/** Pixels a pointer travels before a press on a card counts as a drag. */
export const dragThreshold = 4
export const rowPixels = 132
export const keyCommitMs = 600

export function clampSize(span: number, rows: number, columns: number): PendingSize {
  return { span: Math.max(1, Math.min(columns, span)), rows: Math.max(1, Math.min(maxGridRows, rows)) }
}

/** One column's width in pixels: the grid's width and one gap over the columns; 80 when unmeasured. */
export function columnWidth(gridWidth: number, columns: number): number {
  return gridWidth > 0 ? (gridWidth + 12) / columns : 80
}

/** The size a corner drag gives from the size it started at. */
export function pointerResize(start: PendingSize, dx: number, dy: number, columns: number, gridWidth: number): PendingSize {
  return clampSize(start.span + Math.round(dx / columnWidth(gridWidth, columns)), start.rows + Math.round(dy / rowPixels), columns)
}

export function keyResize(size: PendingSize, key: string, columns: number): PendingSize | null {
  const step: Record<string, [number, number]> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }
  const s = step[key]
  return s ? clampSize(size.span + s[0], size.rows + s[1], columns) : null
}

export function resizeAnnouncement(label: string, size: PendingSize, columns: number): string {
  return `${label}: ${size.span} of ${columns} columns, ${size.rows} rows`
}

// ---- card menu ----

export function widgetsHint(): string {
  return `A dashboard holds at most ${maxWidgets} widgets`
}

/** The copy of a widget: a free id from its id, " (copy)" after the title, as block text. */
export function duplicateOf(widget: DashboardWidget, taken: string[], columns: number): { id: string; block: string } {
  const id = freeWidgetId(widget.id, taken)
  const record = widgetRecord(widget, columns)
  record.id = id
  record.title = `${widget.title || widget.id} (copy)`.slice(0, 120)
  return { id, block: widgetBlock(record) }
}

export function duplicateMoveError(id: string, error: string): string {
  return `Added “${id}” at the end, but could not move it next to the original: ${error}`
}

/** Why "Ask AI about this" is off for a card, or "" when it may be asked. */
export function askAiHint(card: Card, vault: string, exclusions: AIExclusions | null): string {
  if (card.sensitive) return 'Includes health data; never sent to AI'
  if (card.encrypted) return 'Includes encrypted notes; never sent to AI'
  if (card.remote) return 'Rows from a remote source are never sent to AI'
  for (const rows of [card.data, card.peek]) {
    for (const r of rows) {
      const path = field(r, 'path')
      const tags = field(r, 'tags')
      if (typeof path !== 'string' && tags === null) continue
      const tagList = Array.isArray(tags) ? tags : typeof tags === 'string' ? tags.split(',') : []
      const content = tagList.length ? `---\ntags: [${tagList.join(', ')}]\n---\n` : ''
      if (isExcludedFromAI({ path: typeof path === 'string' ? path : '', content, encrypted: false }, vault, exclusions)) {
        return 'Includes notes excluded from AI'
      }
    }
  }
  return ''
}

const noTicks = (s: string) => s.replace(/`/g, "'")

export const askAiRowLimit = 50

/** The prefilled question about one card: the dashboard, the widget's block and its rows. */
export function askAiPrompt(dashboardPath: string, card: Card, columns: number): string {
  const block = noTicks(widgetBlock(widgetRecord(card.widget, columns)))
  const rows = card.data.slice(0, askAiRowLimit)
  const json = noTicks(JSON.stringify(rows, null, 2))
  return [
    `About the widget “${noTicks(card.label)}” on the dashboard ${noTicks(dashboardPath.replace(/\r?\n|\r/g, ' '))}:`,
    '',
    '```widget',
    block.replace(/\n$/, ''),
    '```',
    '',
    `Resolved rows (showing ${rows.length} of ${card.data.length}):`,
    '```json',
    json,
    '```',
    '',
    'What stands out, and what should I look at next?',
  ].join('\n')
}

export function suggestPrompt(title: string, path: string): string {
  return (
    `Look at the dashboard “${title.slice(0, 120)}” (${path.slice(0, 500)}) and propose two or three widgets that would make it more useful. ` +
    'Give each as a widget patch on that path with a one-line reason. No emojis.'
  )
}

export function removeQuestion(label: string): { title: string; message: string } {
  return { title: 'Remove widget', message: `Remove “${label}” from this dashboard? Its block is deleted from the note; the notes it shows are not touched.` }
}

// ---- banners ----

export function templateBanner(s: DashboardTemplateRefreshStatus | null): { heading: string; text: string } | null {
  if (!s || !s.templateId || !(s.replaced > 0)) return null
  return {
    heading: `A calmer ${s.title || 'dashboard'} is ready`,
    text: `Update swaps the ${s.replaced} built-in ${s.replaced === 1 ? 'card' : 'cards'} for the new layout. Widgets you added under your own names stay where they are.`,
  }
}

export function healthBanner(s: DashboardHealthUpgradeStatus | null): { heading: string; text: string; offerConvert: boolean; button: string } | null {
  if (!s || (!s.needsUpgrade && !(s.legacyImports > 0))) return null
  if (s.needsUpgrade) {
    return {
      heading: 'Show your real health data',
      text:
        'This dashboard still uses sample or Daily-only health cards. The update reads your Apple Health imports and Daily notes, with movement goals and sleep stages, ' +
        'and keeps the widgets you added. Health data is never sent to AI.',
      offerConvert: s.legacyImports > 0,
      button: 'Update dashboard',
    }
  }
  const n = s.legacyImports
  return {
    heading: 'Convert earlier Apple Health imports',
    text: `${n} Apple Health ${n === 1 ? 'note is' : 'notes are'} in the old format. Converting moves the old notes to Health/Archive.`,
    offerConvert: false,
    button: 'Convert',
  }
}

export function convertLabel(legacy: number): string {
  return `Also convert ${legacy} earlier Apple Health ${legacy === 1 ? 'import' : 'imports'} (the old notes move to Health/Archive)`
}

export function healthNotice(r: DashboardHealthUpgradeResult): string {
  const parts: string[] = []
  if (r.dashboardUpdated) parts.push('Dashboard updated')
  if (r.converted > 0) parts.push(`${r.converted} imports converted`)
  if (r.skipped > 0) parts.push(`${r.skipped} could not be read`)
  return parts.length ? parts.join('. ') : 'Nothing to update'
}

// ---- drawer preview ----

export const previewLimit = 12000
export const previewStopLine = 'The preview stops here. Open the note to read the rest.'

/** A note's text for the preview: without a leading front matter block, cut to the limit. */
export function previewOf(text: string): { markdown: string; cut: boolean } {
  const body = text.replace(/^---\r?\n[\s\S]*?\r?\n(?:---|\.\.\.)[ \t]*(?:\r?\n|$)/, '')
  return body.length > previewLimit ? { markdown: body.slice(0, previewLimit), cut: true } : { markdown: body, cut: false }
}

// ---- header ----

export function isoWeek(day: Date): number {
  const d = new Date(Date.UTC(day.getFullYear(), day.getMonth(), day.getDate()))
  const weekday = d.getUTCDay() || 7
  d.setUTCDate(d.getUTCDate() + 4 - weekday)
  const yearStart = new Date(Date.UTC(d.getUTCFullYear(), 0, 1))
  return Math.ceil(((d.getTime() - yearStart.getTime()) / 86400000 + 1) / 7)
}

export function dayDate(day: string): Date {
  const [y, m, d] = day.split('-').map(Number)
  return new Date(y!, (m ?? 1) - 1, d ?? 1)
}

export function shiftDay(day: string, by: number): string {
  const d = dayDate(day)
  d.setDate(d.getDate() + by)
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
}

export function dayHeading(day: string): string {
  const d = dayDate(day)
  return `${d.toLocaleDateString('en-US', { weekday: 'long', month: 'short', day: 'numeric' })} · Week ${isoWeek(d)}`
}

export function dayButton(day: string): string {
  return dayDate(day).toLocaleDateString('en-US', { weekday: 'short', month: 'short', day: 'numeric' })
}

export interface RefreshChoice {
  label: string
  value: string
  seconds: number
}

/** The auto-refresh choices; a note's own interval outside them is offered as it stands. */
export function refreshChoices(seconds: number): RefreshChoice[] {
  const out: RefreshChoice[] = [
    { label: 'Auto: Off', value: '', seconds: 0 },
    { label: 'Auto: 1m', value: '1m', seconds: 60 },
    { label: 'Auto: 5m', value: '5m', seconds: 300 },
    { label: 'Auto: 15m', value: '15m', seconds: 900 },
  ]
  if (seconds > 0 && !out.some((c) => c.seconds === seconds)) out.push({ label: `Auto: ${seconds}s`, value: `${seconds}s`, seconds })
  return out
}

// ---- assistant proposals ----

export interface DashboardProposal {
  valid: boolean
  markdown: string
  summary: string
  isEdit: boolean
  path: string
  oldText: string
  errors: string[]
}

/** A chat tool call that proposes a dashboard, or null. */
export function proposalOf(call: { toolName: string; result: string; error?: string }): DashboardProposal | null {
  if (call.toolName !== 'propose_dashboard' || call.error || !call.result) return null
  let v: unknown
  try {
    v = JSON.parse(call.result)
  } catch {
    return null
  }
  if (!v || typeof v !== 'object') return null
  const p = v as Record<string, unknown>
  if (typeof p.valid !== 'boolean' || typeof p.markdown !== 'string' || typeof p.summary !== 'string') return null
  return {
    valid: p.valid,
    markdown: p.markdown,
    summary: p.summary,
    isEdit: p.isEdit === true,
    path: typeof p.path === 'string' ? p.path : '',
    oldText: typeof p.oldText === 'string' ? p.oldText : '',
    errors: Array.isArray(p.errors) ? p.errors.filter((e): e is string => typeof e === 'string') : [],
  }
}

export const proposalNoTargetText = 'Proposed edit has no target or anchor text; ask for the proposal again'

/** The arguments of DashboardApplyProposal, or why the proposal cannot be applied. */
export function proposalRequest(p: DashboardProposal): { path: string; markdown: string; anchor: string } | { error: string } {
  if (p.isEdit && (!p.path || !p.oldText)) return { error: proposalNoTargetText }
  return { path: p.isEdit ? p.path : '', markdown: p.markdown, anchor: p.isEdit ? p.oldText : '' }
}

// ---- digest ----

const weekdays = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday']

export function scheduleText(o: { digestCadence: string; digestWeekday: number; digestHour: number; digestMinute: number }): string {
  const time = `${String(o.digestHour).padStart(2, '0')}:${String(o.digestMinute).padStart(2, '0')}`
  if (o.digestCadence === 'daily') return `Daily ${time}`
  if (o.digestCadence === 'weekly') return `${weekdays[o.digestWeekday] ?? 'Sunday'} ${time}`
  return 'Not scheduled'
}
