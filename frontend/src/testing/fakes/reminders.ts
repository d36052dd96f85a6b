// The open vault's durable reminders in `reminders`, in creation order.
import type { Reminder } from '../../api/reminders'
import type { FakeBackend } from '../fakeBackend'
import type { Answers } from './support'

export class RemindersFake {
  reminders: Reminder[] = []
  nextReminderId = 1
}

const rfc3339 = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)$/

export function remindersAnswers(b: FakeBackend): Answers {
  return {
    App: {
      ReminderCreate: (text: string, fireAt: string) => {
        if (!b.vault) throw new Error('no vault is open')
        const trimmed = text.trim()
        if (!trimmed) throw new Error('reminder text is empty')
        if (!rfc3339.test(fireAt)) throw new Error(`invalid reminder time ${JSON.stringify(fireAt)}`)
        const id = (b.nextReminderId++).toString(16).padStart(16, '0')
        const r: Reminder = { id, text: trimmed, fireAt: fireAt.replace(/\.\d+/, ''), createdAt: fireAt }
        b.reminders.push(r)
        return r
      },
      RemindersList: () => (b.vault ? b.reminders.map((r) => ({ ...r })) : []),
      ReminderCancel: (id: string) => {
        if (!b.vault) throw new Error('no vault is open')
        const at = b.reminders.findIndex((r) => r.id === id)
        if (at < 0) throw new Error(`no reminder with id ${JSON.stringify(id)}`)
        b.reminders.splice(at, 1)
      },
    },
  }
}
