import { afterEach, describe, expect, it } from 'vitest'
import { guardRows } from './rules'
import { clockText, countdownText, habitCells, habitGoals, habitStreak, readRounds, timerKey, timerStart, timerTick, weekPanel } from './days'

describe('habit', () => {
  const days = (...done: (boolean | string)[]) =>
    guardRows(done.map((d, i) => ({ date: `2026-04-${String(10 + i)}`, done: d, today: i === done.length - 1 })))

  it.each<[string, (boolean | string)[], number]>([
    ['a missed last cell that is today keeps the streak', [true, true, true, false], 3],
    ['a missed earlier day ends it', [true, false, true, true], 2],
    ['done today counts', [false, true, 'yes'], 2],
    ['nothing done', [false, false], 0],
  ])('%s', (_name, done, streak) => {
    expect(habitStreak(habitCells(days(...done), 'done', {}))).toBe(streak)
  })

  it('orders cells by date when every date parses, else keeps the row order', () => {
    const rows = guardRows([{ date: '2026-04-12', done: true }, { date: '2026-04-10' }, { date: '2026-04-11', done: true }])
    expect(habitCells(rows, 'done', {}).map((c) => c.label)).toEqual(['2026-04-10', '2026-04-11', '2026-04-12'])
    const mixed = guardRows([{ date: 'b' }, { title: 'a' }, {}])
    expect(habitCells(mixed, 'done', {}).map((c) => c.label)).toEqual(['b', 'a', 'Day 3'])
  })

  it('with goals, a day is done when one goal is met, and carries its detail', () => {
    const goals = habitGoals({ steps: 8000, exercise_min: '30', bad: 'x', zero: 0 })
    expect(goals).toEqual({ steps: 8000, exercise_min: 30 })
    const cells = habitCells(guardRows([{ steps: 9000, active_kcal: 312.6, workouts: 'Run' }, { exercise_min: 10 }, {}]), 'done', goals)
    expect(cells.map((c) => c.done)).toEqual([true, false, false])
    expect(cells.map((c) => c.detail)).toEqual([`${(9000).toLocaleString()} steps · 313 kcal · Run`, '10 min exercise', 'No data'])
  })

  it('fills the week panel from the last seven dated rows', () => {
    const rows = guardRows(
      Array.from({ length: 9 }, (_, i) => ({ date: `2026-04-${String(i + 1).padStart(2, '0')}`, ...(i === 5 ? {} : { steps: i * 1000 }), exercise_min: 10 })),
    )
    const panel = weekPanel(rows, 'done', { steps: 10000 })
    expect(panel.days).toBe(7)
    expect(panel.done).toBe(0)
    expect(panel.exercise).toBe(70)
    expect(panel.avgSteps).toBe(Math.round((2 + 3 + 4 + 6 + 7 + 8) * 1000 / 6))
    expect(panel.bars!.map((b) => Math.round(b.height))).toEqual([20, 30, 40, 0, 60, 70, 80])
    expect(panel.bars![3]!.title).toBe('2026-04-06: no data')
    expect(panel.bars!.map((b) => b.initial).join('')).toBe('FSSMTWT')
    expect(panel.goalLine).toBe(100)
    expect(panel.label).toBe(`Steps for the last 7 days, goal ${(10000).toLocaleString()}`)
  })
})

describe('countdown', () => {
  const noon = new Date(2026, 5, 10, 12, 0, 0)
  it.each<[unknown, unknown, string]>([
    ['2026-06-11', undefined, '1 day to go'],
    ['2026-06-11', 'hours', '12 hours to go'],
    ['2026-06-11', 'minutes', '720 minutes to go'],
    ['2026-06-10', 'days', '1 day ago'],
    ['2026-06-20T12:00:00', 'days', '10 days to go'],
    ['2026-06-10T13:00:00', 'hours', '1 hour to go'],
    ['someday', undefined, 'Invalid date'],
    ['', undefined, 'Invalid date'],
    [undefined, undefined, 'Invalid date'],
  ])('%j in %s reads %s', (date, unit, want) => {
    expect(countdownText(date, unit, noon)).toBe(want)
  })
})

describe('focus timer', () => {
  afterEach(() => localStorage.clear())

  it('counts a minute down to 00:01, then starts the break with one round done', () => {
    let s = { ...timerStart(1), running: true }
    const shown = [clockText(s.remaining)]
    let rounds = 0
    for (let i = 0; i < 60; i++) {
      const next = timerTick(s, 1, 5)
      s = next.state
      if (next.round) rounds++
      shown.push(clockText(s.remaining))
    }
    expect(shown[0]).toBe('01:00')
    expect(shown[59]).toBe('00:01')
    expect(shown[60]).toBe('05:00')
    expect(shown).not.toContain('00:00')
    expect(s.phase).toBe('break')
    expect(rounds).toBe(1)
  })

  it('keys rounds by vault, dashboard, widget and local day, and reads bad entries as 0', () => {
    const key = timerKey('/v', 'Dashboards/Focus.md', 'timer', new Date(2026, 0, 5, 23, 59))
    expect(key).toBe('zariva.dashboard.timer:/v:Dashboards/Focus.md:timer:2026-01-05')
    expect(readRounds(key)).toBe(0)
    for (const [stored, want] of [['3', 3], ['x', 0], ['-1', 0], ['2.5', 0]] as const) {
      localStorage.setItem(key, stored)
      expect(readRounds(key)).toBe(want)
    }
  })
})
