// Durable reminders of the open vault, delivered as Google tasks when due.
import { op } from './op'

export interface Reminder {
  id: string
  text: string
  fireAt: string
  createdAt: string
}

export const remindersOperations = {
  ReminderCreate: op<[text: string, fireAt: string], Reminder>(),
  RemindersList: op<[], Reminder[]>(),
  ReminderCancel: op<[id: string], void>(),
}
