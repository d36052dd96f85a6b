import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { keys, readInt, writeRaw } from '../lib/storage'
import { useAnalyticsStore } from './analytics'

export const tourVersion = 2

export type TourMode = 'full' | 'whatsNew'
export type Placement = 'right' | 'bottom' | 'left'

export interface TourStep {
  id: string
  title: string
  body: string
  /** A `data-tour` value of the element the step points at. */
  target: string
  placement: Placement
}

export const tourSteps: readonly TourStep[] = [
  { id: 'sidebar-nav', title: 'Your sidebar', body: 'Every view lives here: your notes, tasks, calendar, digest and more. Recent notes sit at the top.', target: 'sidebar-nav', placement: 'right' },
  { id: 'quick-actions', title: 'Create and search', body: 'Start a note with Ctrl+N or search the vault with Ctrl+K from anywhere.', target: 'quick-actions', placement: 'right' },
  { id: 'slash-commands', title: 'Type / in any note', body: 'A slash at the start of a line opens commands: tables, tasks, code blocks, diagrams and AI writing help.', target: 'content', placement: 'left' },
  { id: 'dashboards', title: 'Dashboards', body: 'Turn notes into live dashboards of tasks, habits and numbers.', target: 'dashboards', placement: 'right' },
  { id: 'ai-assistant', title: 'Ask AI', body: 'The assistant answers from your vault and can draft, tidy and summarise notes.', target: 'ai-assistant', placement: 'bottom' },
  { id: 'automations-sync', title: 'Automations & Sync', body: 'Connect calendars, task lists and other apps, and let routine work run on its own.', target: 'automations-sync', placement: 'right' },
  { id: 'account-settings', title: 'Privacy and settings', body: 'Choose what leaves this computer, set up encryption and tune the workspace.', target: 'account-settings', placement: 'right' },
]

const whatsNewIds = new Set(['slash-commands', 'dashboards', 'ai-assistant', 'automations-sync'])

export function stepsFor(mode: TourMode): TourStep[] {
  return tourSteps.filter((s) => mode === 'full' || whatsNewIds.has(s.id))
}

/** The first-run tour and its short form for what changed since the last one seen. */
export const useWelcomeTourStore = defineStore('welcomeTour', () => {
  const active = ref(false)
  const mode = ref<TourMode>('full')
  const currentStepIndex = ref(0)
  const steps = computed(() => stepsFor(mode.value))
  const currentStep = computed(() => (active.value ? steps.value[currentStepIndex.value] ?? null : null))

  function startTour(step = 0, tourMode: TourMode = 'full'): void {
    mode.value = tourMode
    currentStepIndex.value = Math.max(0, Math.min(step, stepsFor(tourMode).length - 1))
    active.value = true
    useAnalyticsStore().track('welcome_tour_start')
  }

  function finish(): void {
    active.value = false
    writeRaw(keys.welcomeTour, String(tourVersion))
  }

  function nextStep(): void {
    if (currentStepIndex.value >= steps.value.length - 1) completeTour()
    else currentStepIndex.value++
  }

  function prevStep(): void {
    if (currentStepIndex.value > 0) currentStepIndex.value--
  }

  function skipTour(): void {
    useAnalyticsStore().track('welcome_tour_skip', { step_index: String(currentStepIndex.value) })
    finish()
  }

  function completeTour(): void {
    useAnalyticsStore().track('welcome_tour_complete')
    finish()
  }

  function hasCompletedTour(): boolean {
    return readInt(keys.welcomeTour, 0) >= tourVersion
  }

  /** Full tour when none was seen, the short one after an older version, nothing after this one. */
  function maybeStartOnFirstLaunch(): void {
    const seen = readInt(keys.welcomeTour, 0)
    if (seen >= tourVersion) return
    startTour(0, seen === 1 ? 'whatsNew' : 'full')
  }

  return {
    active,
    mode,
    currentStepIndex,
    steps,
    currentStep,
    startTour,
    nextStep,
    prevStep,
    skipTour,
    completeTour,
    hasCompletedTour,
    maybeStartOnFirstLaunch,
  }
})
