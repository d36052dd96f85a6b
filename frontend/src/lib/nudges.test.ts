import { describe, expect, it } from 'vitest'
import { computeNudges, linkableName, linkMention, mentionedDays, type NudgeInput } from './nudges'

const base: NudgeInput = { text: '', path: '/v/Today.md', notePaths: [], eventDays: null, openTasks: null }
const mentions = (text: string, notePaths: string[]) =>
  computeNudges({ ...base, text, notePaths }).filter((n) => n.type === 'unlinked-note-mention').map((n) => n.detail)

describe('unlinked note mentions', () => {
  const notes = ['/v/Budget.md', '/v/Plan.md', '/v/Q3.md', '/v/Untitled.md', '/v/Untitled 2.md', '/v/Today.md', '/v/a/Budget.md']
  const cases: [string, string, string[]][] = [
    ['a plain mention, any case', 'check the budget and the PLAN', ['Budget', 'Plan']],
    ['a short name never', 'q3 numbers', []],
    ['untitled notes never', 'untitled and Untitled 2', []],
    ['only whole words', 'budgeting and planning', []],
    ['not once linked', 'see [[Budget]] and the budget', []],
    ['not by a labelled link', 'see [[budget|money]]; budget', []],
    ['not the note itself', 'today', []],
    ['a mention inside another link does not count', '[[Plan B]]', []],
  ]
  it.each(cases)('%s', (_n, text, want) => expect(mentions(text, notes)).toEqual(want))

  it('links the first mention outside links', () => {
    expect(linkMention('[[Budget plan]] then budget, budget', 'Budget')).toBe('[[Budget plan]] then [[Budget]], budget')
  })

  it('treats non-ASCII letters as word characters', () => {
    expect(mentions('Plansä', ['/v/Plan.md'])).toEqual([])
    expect(linkableName('Café')).toBe(true)
    expect(linkableName('Åbo')).toBe(false)
  })
})

describe('dates and tasks', () => {
  it('reads both date forms, skips impossible dates and days with an event', () => {
    expect(mentionedDays('2026-03-04, March 5, 2026, march 5 2026, 2026-02-30')).toEqual(['2026-03-04', '2026-03-05'])
    const days = computeNudges({ ...base, text: 'on 2026-03-04 and 2026-03-05', eventDays: new Set(['2026-03-04']) })
    expect(days.map((n) => [n.type, n.detail, n.actionLabel])).toEqual([['date-no-event', '2026-03-05', 'Add to Calendar']])
  })

  it('needs a connected calendar and task list', () => {
    expect(computeNudges({ ...base, text: '2026-03-04\n- [ ] a' })).toEqual([])
  })

  it('counts unchecked tasks in one nudge', () => {
    const labels = (text: string) => computeNudges({ ...base, text, openTasks: [] }).map((n) => n.label)
    expect(labels('- [ ] a\n- [x] b')).toEqual(['Unchecked task in note'])
    expect(labels('- [ ] a\n  * [ ] b\n- [ ] c')).toEqual(['3 unchecked tasks in note'])
  })

  it('finds open tasks that reference the note', () => {
    const openTasks = [
      { id: '1', title: 'Review', notes: 'from [[Today]]' },
      { id: '2', title: 'Other', notes: 'nothing here' },
      { id: '3', title: 'By path', notes: 'see /v/Today.md' },
    ]
    const found = computeNudges({ ...base, openTasks }).filter((n) => n.type === 'open-task-mention')
    expect(found.map((n) => n.data.taskId)).toEqual(['1', '3'])
  })
})
