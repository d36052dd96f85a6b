// The shell's dialogs: the save dialog is cancelled.
import type { Answers } from './support'

export function shellAnswers(): Answers {
  return { App: { SaveAsDialog: () => '' } }
}
