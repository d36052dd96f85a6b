import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { ViewId } from '../lib/views'

export interface LevelNavRequest {
  view: ViewId
  toRoot: boolean
  seq: number
}

/** The current view; there is no router. */
export const useNavigationStore = defineStore('navigation', () => {
  const currentView = ref<ViewId>('notes')
  const pendingSettingsSection = ref<string | null>(null)
  const pendingAccountSection = ref<string | null>(null)
  const pendingSyncTab = ref<string | null>(null)
  const pendingSyncItem = ref<string | null>(null)
  const pendingCalendarDraft = ref<{ start: string; summary: string } | null>(null)
  const levelNavRequest = ref<LevelNavRequest | null>(null)
  /** Counts the visits of views: the history records one each time it moves. */
  const visits = ref(0)
  let seq = 0

  function goTo(view: ViewId): void {
    currentView.value = view
    visits.value++
  }

  function openSettings(section: string | null = null): void {
    pendingSettingsSection.value = section
    goTo('settings')
  }

  function openAccount(section = 'profile'): void {
    pendingAccountSection.value = section
    goTo('account')
  }

  function openSyncHub(tab = 'apps', item: string | null = null): void {
    pendingSyncTab.value = tab
    pendingSyncItem.value = tab === 'apps' ? item : null
    goTo('sync')
  }

  function openCalendarDraft(start: string, summary: string): void {
    pendingCalendarDraft.value = { start, summary }
    goTo('calendar')
  }

  function requestLevelNav(view: ViewId, toRoot: boolean): void {
    levelNavRequest.value = { view, toRoot, seq: ++seq }
  }

  function once<T>(r: { value: T | null }): T | null {
    const v = r.value
    r.value = null
    return v
  }

  return {
    currentView,
    pendingSettingsSection,
    pendingAccountSection,
    pendingSyncTab,
    pendingSyncItem,
    pendingCalendarDraft,
    levelNavRequest,
    visits,
    goTo,
    openSettings,
    openAccount,
    openSyncHub,
    openCalendarDraft,
    requestLevelNav,
    consumeSettingsSection: () => once(pendingSettingsSection),
    consumeAccountSection: () => once(pendingAccountSection),
    consumeSyncTab: () => once(pendingSyncTab),
    consumeSyncItem: () => once(pendingSyncItem),
    consumeCalendarDraft: () => once(pendingCalendarDraft),
  }
})
