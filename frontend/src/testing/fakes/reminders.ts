// STAND-IN(reminders): a reminder is made once `remindersAvailable` is on.
import type { FakeBackend } from '../fakeBackend'
import type { Answers } from './support'

export class RemindersFake {
  remindersAvailable = false
}

export function remindersAnswers(b: FakeBackend): Answers {
  return {
    App: {
      ReminderCreate: (text: string, fireAt: string) => {
        if (!b.remindersAvailable) throw new Error('reminders is unavailable in this session')
        return { id: '0123456789abcdef', text: text.trim(), fireAt, createdAt: fireAt }
      },
    },
  }
}
