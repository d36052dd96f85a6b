import { defineStore } from 'pinia'
import { ref } from 'vue'
import { App, backendAvailable } from '../api/client'
import type { AccountStatus } from '../api/operations'

/** The account with the maker's gateway, and whether a back end is there at all. */
export const useAccountStore = defineStore('account', () => {
  const backendUnavailable = ref(!backendAvailable())
  const status = ref<AccountStatus | null>(null)

  async function loadStatus(): Promise<void> {
    backendUnavailable.value = !backendAvailable()
    if (backendUnavailable.value) return
    try {
      status.value = await App.ZarivaAuthStatus()
    } catch {
      status.value = null
    }
  }

  return { backendUnavailable, status, loadStatus }
})
