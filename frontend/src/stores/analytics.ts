import { defineStore } from 'pinia'
import { App, backendAvailable } from '../api/client'

/** Anonymous usage events; the back end drops them unless the user opted in. */
export const useAnalyticsStore = defineStore('analytics', () => {
  function track(event: string, params: Record<string, string> = {}): void {
    if (!backendAvailable()) return
    App.AnalyticsTrack(event, params).catch(() => {})
  }
  return { track }
})
