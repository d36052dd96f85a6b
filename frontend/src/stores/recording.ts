import { defineStore } from 'pinia'
import { ref } from 'vue'
import { App } from '../api/client'

/** The meeting recording under way, set by the meeting view, and stopping it. */
export const useRecordingStore = defineStore('recording', () => {
  const active = ref(false)
  /** The calendar event being recorded, or "". */
  const eventId = ref('')

  /** The recording's file. The back end ends the capture even when its stop fails. */
  async function stop(): Promise<string> {
    try {
      return await App.MeetingCaptureStop()
    } finally {
      active.value = false
      eventId.value = ''
    }
  }

  return { active, eventId, stop }
})
