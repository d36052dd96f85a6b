// The meeting the meeting view shows, handed over by the calendar.
import { shallowRef } from 'vue'
import { useNavigationStore } from '../../stores/navigation'
import type { SourceEvent } from '../calendar/events'

export const currentMeeting = shallowRef<SourceEvent | null>(null)

export function openMeeting(e: SourceEvent): void {
  currentMeeting.value = e
  useNavigationStore().goTo('meeting')
}

const docType = 'application/vnd.google-apps.document'

/** The Google Doc attached to an event as its meeting notes, if any. */
export function meetingNoteOf(e: SourceEvent): { fileUrl: string; fileId: string; title: string } | null {
  const a = (e.google?.attachments ?? []).find((x) => x.mimeType === docType || /docs\.google\.com\/document\//.test(x.fileUrl))
  if (!a) return null
  const id = a.fileId || /\/document\/d\/([^/?#]+)/.exec(a.fileUrl)?.[1] || ''
  return { fileUrl: a.fileUrl, fileId: id, title: a.title ?? '' }
}
