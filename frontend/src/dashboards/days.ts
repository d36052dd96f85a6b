/** The habit tracker's days, the countdown's text and the focus timer's rounds. */
import { readRaw, writeRaw } from '../lib/storage'
import { displayText, field, firstText, formatNumber, localDate, parseDay, readNumber, readTruth, type Row } from './rules'

// ---- habit ----

/** Goal fields with a target above 0; other entries are ignored. */
export function habitGoals(goals: unknown): Record<string, number> {
  const out: Record<string, number> = {}
  if (!goals || typeof goals !== 'object' || Array.isArray(goals)) return out
  for (const [name, target] of Object.entries(goals as Record<string, unknown>)) {
    const n = readNumber(target)
    if (n !== null && n > 0) out[name] = n
  }
  return out
}

export interface HabitCell {
  label: string
  detail: string
  done: boolean
  today: boolean
  date: Date | null
  row: Row
}

function isDone(row: Row, fieldName: string, goals: Record<string, number>): boolean {
  const names = Object.keys(goals)
  if (names.length) {
    return names.some((g) => {
      const v = readNumber(field(row, g))
      return v !== null && v >= goals[g]!
    })
  }
  for (const name of [fieldName, 'done', 'value']) {
    const v = field(row, name)
    if (v !== null) return readTruth(v)
  }
  return false
}

function dayDetail(row: Row, withGoals: boolean): string {
  const parts: string[] = []
  const steps = readNumber(field(row, 'steps'))
  if (steps !== null) parts.push(`${formatNumber(steps)} steps`)
  const kcal = readNumber(field(row, 'active_kcal'))
  if (kcal !== null) parts.push(`${formatNumber(Math.round(kcal))} kcal`)
  const exercise = readNumber(field(row, 'exercise_min'))
  if (exercise !== null) parts.push(`${formatNumber(exercise)} min exercise`)
  const workouts = displayText(field(row, 'workouts'))
  if (workouts) parts.push(workouts)
  if (parts.length) return parts.join(' · ')
  return withGoals ? 'No data' : ''
}

/** One cell per row, in date order when every row's date parses. */
export function habitCells(rows: Row[], fieldName: string, goals: Record<string, number>): HabitCell[] {
  const withGoals = Object.keys(goals).length > 0
  const cells = rows.map((row, i) => ({
    label: firstText(row, 'date', 'title', 'key') || `Day ${i + 1}`,
    detail: dayDetail(row, withGoals),
    done: isDone(row, fieldName, goals),
    today: field(row, 'today') === true,
    date: parseDay(field(row, 'date')),
    row,
  }))
  if (cells.length && cells.every((c) => c.date !== null)) {
    return cells.map((c, i) => ({ c, i })).sort((a, b) => a.c.date!.getTime() - b.c.date!.getTime() || a.i - b.i).map((x) => x.c)
  }
  return cells
}

/** Done days counted back from the last cell; a missed last cell that is today does not break it. */
export function habitStreak(cells: HabitCell[]): number {
  let streak = 0
  for (let i = cells.length - 1; i >= 0; i--) {
    const c = cells[i]!
    if (c.done) streak++
    else if (i === cells.length - 1 && c.today) continue
    else break
  }
  return streak
}

export interface WeekBar {
  height: number
  met: boolean
  initial: string
  title: string
}

export interface WeekPanel {
  days: number
  done: number
  exercise: number | null
  avgSteps: number | null
  bars: WeekBar[] | null
  goalLine: number | null
  label: string
}

/** The last seven dated rows, with their steps against the steps goal. */
export function weekPanel(rows: Row[], fieldName: string, goals: Record<string, number>): WeekPanel {
  const dated = rows
    .map((row) => ({ row, date: parseDay(field(row, 'date')) }))
    .filter((d): d is { row: Row; date: Date } => d.date !== null)
    .sort((a, b) => a.date.getTime() - b.date.getTime())
    .slice(-7)
  const done = dated.filter((d) => isDone(d.row, fieldName, goals)).length
  const exercises = dated.map((d) => readNumber(field(d.row, 'exercise_min'))).filter((n): n is number => n !== null)
  const steps = dated.map((d) => readNumber(field(d.row, 'steps')))
  const known = steps.filter((n): n is number => n !== null)
  const goal = goals.steps ?? null
  let bars: WeekBar[] | null = null
  let goalLine: number | null = null
  if (known.length) {
    const top = Math.max(...known, goal ?? 0) || 1
    bars = dated.map((d, i) => {
      const s = steps[i]
      const day = displayText(field(d.row, 'date'))
      return {
        height: s === null || s === undefined ? 0 : Math.max(2, (s / top) * 100),
        met: isDone(d.row, fieldName, goals),
        initial: 'SMTWTFS'[d.date.getDay()]!,
        title: s === null || s === undefined ? `${day}: no data` : `${day}: ${formatNumber(s)} steps`,
      }
    })
    if (goal !== null) goalLine = (goal / top) * 100
  }
  return {
    days: dated.length,
    done,
    exercise: exercises.length ? exercises.reduce((a, b) => a + b, 0) : null,
    avgSteps: known.length ? Math.round(known.reduce((a, b) => a + b, 0) / known.length) : null,
    bars,
    goalLine,
    label: `Steps for the last ${dated.length} days${goal !== null ? `, goal ${formatNumber(goal)}` : ''}`,
  }
}

// ---- countdown ----

const unitLength = { days: 86_400_000, hours: 3_600_000, minutes: 60_000 } as const
export type CountdownUnit = keyof typeof unitLength

/** "{d} {unit} to go" / "{d} {unit} ago", rounded up; "Invalid date" for a date that does not parse. */
export function countdownText(date: unknown, unitProp: unknown, now: Date): string {
  const target = parseDay(date)
  if (!target || typeof date !== 'string') return 'Invalid date'
  const unit: CountdownUnit = unitProp === 'hours' || unitProp === 'minutes' ? unitProp : 'days'
  const span = target.getTime() - now.getTime()
  const d = Math.ceil(Math.abs(span) / unitLength[unit])
  const name = d === 1 ? unit.slice(0, -1) : unit
  return span >= 0 ? `${d} ${name} to go` : `${d} ${name} ago`
}

// ---- focus timer ----

export interface TimerState {
  phase: 'work' | 'break'
  remaining: number
  running: boolean
}

export function timerStart(work: number): TimerState {
  return { phase: 'work', remaining: work * 60, running: false }
}

/** One second of a running timer; `round` is true when a work phase just ended. */
export function timerTick(s: TimerState, work: number, brk: number): { state: TimerState; round: boolean } {
  if (s.remaining > 1) return { state: { ...s, remaining: s.remaining - 1 }, round: false }
  if (s.phase === 'work') return { state: { ...s, phase: 'break', remaining: brk * 60 }, round: true }
  return { state: { ...s, phase: 'work', remaining: work * 60 }, round: false }
}

export function clockText(seconds: number): string {
  const p = (n: number) => String(n).padStart(2, '0')
  return `${p(Math.floor(seconds / 60))}:${p(seconds % 60)}`
}

/** Minutes from a prop: a positive whole number, else the default. */
export function timerMinutes(value: unknown, fallback: number): number {
  const n = readNumber(value)
  return n !== null && n > 0 ? Math.round(n) : fallback
}

export function timerKey(vault: string, dashboardPath: string, widgetId: string, at: Date = new Date()): string {
  return `zariva.dashboard.timer:${vault}:${dashboardPath}:${widgetId}:${localDate(at)}`
}

/** The day's stored round count; anything unreadable counts 0. */
export function readRounds(key: string): number {
  const raw = readRaw(key)
  if (raw === null || !/^\d+$/.test(raw.trim())) return 0
  return Number.parseInt(raw, 10)
}

export function writeRounds(key: string, rounds: number): void {
  writeRaw(key, String(rounds))
}
