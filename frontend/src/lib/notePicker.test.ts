import { describe, expect, it } from 'vitest'
import { pickNotes } from './notePicker'

const notes = [
  { name: 'Weekly plan', path: '/v/Work/Weekly plan.md' },
  { name: 'Plan', path: '/v/Plan.md' },
  { name: 'planets', path: '/v/space/planets.md' },
  { name: 'Budget', path: '/v/Plans/Budget.md' },
  { name: 'Zebra', path: '/v/Zebra.md' },
]

describe('pickNotes', () => {
  const cases: [string, string[]][] = [
    ['', ['Budget', 'Plan', 'planets', 'Weekly plan', 'Zebra']],
    ['PLAN', ['Plan', 'planets', 'Budget', 'Weekly plan']],
    ['  zeb ', ['Zebra']],
    ['nothing', []],
  ]
  it.each(cases)('%j', (q, want) => expect(pickNotes(q, notes).map((n) => n.name)).toEqual(want))
})
