import { defineStore } from 'pinia'
import { ref } from 'vue'
import { App } from '../api/client'

/** The meeting recording under way, set by the meeting view, and stopping it. */
export const useRecordingStore = defineStore('recording', () => {
  const active = ref(false)
  /** The calendar event being recorded, or "". */
  const eventId = ref('')

  async function stop(): Promise<string> {
    const file = await App.MeetingCaptureStop()
    active.value = false
    eventId.value = ''
    return file
  }

  return { active, eventId, stop }
})
