// Reminders at a time.
import { op } from './op'

export interface Reminder {
  id: string
  text: string
  fireAt: string
  createdAt: string
}

export const remindersOperations = {
  ReminderCreate: op<[text: string, fireAt: string], Reminder>(),
}
