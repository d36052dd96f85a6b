import { describe, expect, it } from 'vitest'
import { emptyForm, formOf, recipeOf, stepsLine } from './recipes'

describe('recipe form', () => {
  it('round-trips a stored recipe and keeps what the form does not show', () => {
    const stored = {
      id: 'rec_1', name: 'Sleep', enabled: true, runnerScope: 'device_local', ownerDeviceId: 'dev_a', ownerPlatform: 'linux',
      trigger: { kind: 'health.sleepRollup' }, action: { kind: 'notes.appendDaily', params: { noteRelPath: 'Journal.md' } },
      createdAt: '2026-01-01T00:00:00Z',
    }
    const back = recipeOf({ ...formOf(stored), name: 'Sleep summary' })
    expect(back).toEqual({ ...stored, name: 'Sleep summary' })
    expect(stepsLine(back)).toBe('health.sleepRollup → notes.appendDaily')
  })
  it('drops blank parameter rows, and the old runner when the scope changes', () => {
    const f = { ...emptyForm(), name: 'X', triggerKind: ' jira.issueAssigned ', actionKind: 'notes.append', params: [{ key: ' noteRelPath ', value: 'Work.md' }, { key: ' ', value: 'lost' }] }
    expect(recipeOf(f)).toEqual({ id: '', name: 'X', enabled: true, runnerScope: 'device_local', trigger: { kind: 'jira.issueAssigned' }, action: { kind: 'notes.append', params: { noteRelPath: 'Work.md' } } })
    const pinned = formOf({ id: 'p', name: 'P', enabled: true, runnerScope: 'pinned_device', primaryDeviceId: 'dev_b', trigger: { kind: 'a.b' }, action: { kind: 'c.d' } })
    expect(recipeOf({ ...pinned, scope: 'device_local' }).primaryDeviceId).toBeUndefined()
  })
})
