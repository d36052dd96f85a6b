import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useWelcomeTourStore } from './welcomeTour'
import { keys } from '../lib/storage'
import { FakeBackend, uninstall } from '../testing/fakeBackend'

let fake: FakeBackend
beforeEach(() => {
  localStorage.clear()
  fake = new FakeBackend()
  fake.install()
  setActivePinia(createPinia())
})
afterEach(() => uninstall())

describe('first launch', () => {
  const cases: [string | null, boolean, string[]][] = [
    [null, true, ['sidebar-nav', 'quick-actions', 'slash-commands', 'dashboards', 'ai-assistant', 'automations-sync', 'account-settings']],
    ['1', true, ['slash-commands', 'dashboards', 'ai-assistant', 'automations-sync']],
    ['2', false, []],
    ['3', false, []],
    ['garbage', true, ['sidebar-nav', 'quick-actions', 'slash-commands', 'dashboards', 'ai-assistant', 'automations-sync', 'account-settings']],
  ]
  it.each(cases)('stored version %j', (stored, starts, ids) => {
    if (stored !== null) localStorage.setItem(keys.welcomeTour, stored)
    const tour = useWelcomeTourStore()
    tour.maybeStartOnFirstLaunch()
    expect(tour.active).toBe(starts)
    if (starts) expect(tour.steps.map((s) => s.id)).toEqual(ids)
  })
})

describe('walking the tour', () => {
  it('completes after the last step, stores the version and reports start and completion', () => {
    const tour = useWelcomeTourStore()
    tour.startTour(0, 'whatsNew')
    tour.prevStep()
    expect(tour.currentStepIndex).toBe(0)
    for (let i = 0; i < 4; i++) tour.nextStep()
    expect(tour.active).toBe(false)
    expect(tour.hasCompletedTour()).toBe(true)
    expect(fake.calls.map((c) => c.args)).toEqual([['welcome_tour_start', {}], ['welcome_tour_complete', {}]])
  })

  it('skipping stores the version and reports the step it was on', () => {
    const tour = useWelcomeTourStore()
    tour.startTour(2)
    tour.skipTour()
    expect(localStorage.getItem(keys.welcomeTour)).toBe('2')
    expect(fake.calls.at(-1)?.args).toEqual(['welcome_tour_skip', { step_index: '2' }])
  })
})
