import { describe, expect, it } from 'vitest'
import { columnLabel, keyLabel, kindLabel } from './labels'

describe('labels a user reads', () => {
  it.each<[string, (name: string) => string, string, string]>([
    ['a health metric', columnLabel, 'active_kcal', 'Active energy (kcal)'],
    ['another row field', columnLabel, 'resting_hr_bpm', 'Resting heart rate (bpm)'],
    ['a field of the user, in words', columnLabel, 'dueDate', 'Due date'],
    ['an id column stays an id', columnLabel, 'id', 'Id'],
    ['a key that needs its meaning', keyLabel, 'range', 'Time range'],
    ['a camel-case key', keyLabel, 'titleField', 'Title field'],
    ['a health metric as a key', keyLabel, 'sleep_hours', 'Sleep (h)'],
    ['a source kind', kindLabel, 'vault.checklist', 'Checklist items'],
    ['an unknown kind, in words', kindLabel, 'web.xml', 'Web xml'],
  ])('%s: %s', (_case, label, name, want) => {
    expect(label(name)).toBe(want)
  })
})
