// Meeting insights as the text of a comment on the notes doc, and action
// items as Google tasks.
import type { GoogleTask, MeetingInsights } from '../../api/operations'

export function summaryText(i: MeetingInsights): string {
  const parts = [`Summary\n${i.summary.trim()}`]
  const list = (title: string, items: string[]) => items.length && parts.push(`${title}\n${items.map((x) => `- ${x}`).join('\n')}`)
  list('Decisions', i.decisions ?? [])
  list(
    'Action items',
    (i.actionItems ?? []).map((a) => [a.title, a.owner && `(${a.owner})`, a.due && `due ${a.due}`].filter(Boolean).join(' ')),
  )
  list('Key information', i.keyInfo ?? [])
  return parts.join('\n\n')
}

/** A task for an action item; a due date that is no plain date is left out. */
export function actionTask(a: { title: string; owner?: string; due?: string }, meeting: string): GoogleTask {
  const t: GoogleTask = { title: a.title.trim() }
  const notes = [a.owner && `Owner: ${a.owner}`, meeting && `From the meeting “${meeting}”`].filter(Boolean).join('\n')
  if (notes) t.notes = notes
  if (a.due && /^\d{4}-\d{2}-\d{2}$/.test(a.due)) t.due = `${a.due}T00:00:00.000Z`
  return t
}

/** The guests as the insights operation takes them: a JSON list of e-mail and name. */
export function attendeesText(guests: readonly { email: string; displayName?: string }[]): string {
  return guests.length ? JSON.stringify(guests.map((g) => ({ email: g.email, name: g.displayName ?? '' }))) : ''
}
